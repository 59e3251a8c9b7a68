// PEM text read as OpenSSL's PEM reader frames it: the certificate blocks of trust files,
// handed over one by one without parsing them, and the certificates of a PEM text.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Which blocks of PEM text to read. Only a "TRUSTED CERTIFICATE" block carries trust
// settings (the purposes it is trusted for or rejected for), as in OpenSSL's loading of a CA
// file; the other certificate blocks are read as plain certificates.
enum class PemBlocks { kAll, kTrusted, kPlain };

// The certificates of PEM text, each block read on its own: a block that does not parse (or
// is no certificate, or is encrypted) is passed over and spoils nothing around it. Nothing
// asks for a pass phrase.
std::vector<X509Ptr> ReadPemCertificates(std::string_view text, PemBlocks which = PemBlocks::kAll);

// A block held while it is read is not larger; a TRUSTED block that is fails closed, a plain
// one is passed over.
constexpr size_t kMaxPemBlock = 1u << 20;

struct PemBlock {
  bool trusted;      // a TRUSTED CERTIFICATE block; else a plain certificate block
  uint64_t offset;   // of its BEGIN line
  size_t length;     // up to the end of its END line
  size_t line;       // of its BEGIN line, from 1
  size_t first;      // the length of its BEGIN piece
  std::string text;  // the whole block, or its first kMaxPemBlock bytes
  bool whole;        // text holds all of it
};
using PemBlockFn = std::function<Status(PemBlock&)>;

// PEM text framed as OpenSSL's reader frames it, handed in any pieces: a block begins at a
// piece whose line is "-----BEGIN NAME-----" (a UTF-8 byte-order mark passed over where a
// block may begin, at the start and after each END line) and ends at the next piece that
// begins "-----END ". Certificate blocks are handed to the callback with their text. A
// TRUSTED CERTIFICATE block that is not framed whole fails the text: one without a matching
// END line, one in which another block begins, one that begins inside another block. What
// the callback fails fails the text.
class PemScanner {
 public:
  explicit PemScanner(PemBlockFn on_block) : on_block_(std::move(on_block)) {}
  Status Feed(std::string_view text);
  Status Finish();

 private:
  Status status() const;
  void piece(std::string_view p);
  void inside(std::string_view p, std::string_view content);
  void end(std::string_view content);
  void begin(std::string_view name, uint64_t at, size_t line, std::string_view content);

  struct Open : PemBlock {
    bool certificate = false;
  };
  PemBlockFn on_block_;
  std::string carry_;  // the start of a piece that runs on into the next text
  uint64_t offset_ = 0;
  size_t line_ = 1;
  bool may_begin_ = true;  // the next piece is the first OpenSSL reads for a new block
  bool open_ = false;
  std::string name_;
  Open block_{};
  std::string failure_;
};

// Scans a trust file in pieces (ReadTrustFileInPieces). *unreadable tells a file that could
// not be read from text that failed.
Status ScanTrustFile(const std::string& path, const PemBlockFn& on_block, bool* unreadable);

// The DER of a block's certificate, as OpenSSL's reader decodes it; "" when the block does
// not decode or has headers (an encrypted block, say).
std::string DerOfPemBlock(std::string_view block);

}  // namespace platform
