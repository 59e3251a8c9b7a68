// Trust by need: the certificates of a TrustStore handed to OpenSSL as a chain needs them.
#pragma once

#include <openssl/types.h>
#include <openssl/x509.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/truststore.hpp"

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

// The trust of a series of TLS connections (a fetch, its redirects, its proxy). OpenSSL asks
// a lookup method of ours for the certificates of a subject as a chain needs them; nothing is
// put in a store before. The bundle and the loose files are searched once, at the first
// connection, through a small buffer, however large: their TRUSTED CERTIFICATE blocks are
// parsed (one that cannot be read fails every connection), and their other certificate
// blocks are indexed by subject without being parsed; the blocks of a subject are parsed
// when it is asked for. Hash links are read when their hash is asked for.
//
// The certificates of a subject are OpenSSL's: those of the bundle and the loose files,
// else those of the first hashed directory that has the subject (as OpenSSL loads its CA
// file first and looks a subject up in a directory only when its store has none). Of copies
// of one certificate, a TRUSTED block decides, the bundle's and the loose files' before the
// directories' (a distrust anywhere holds). What a store is given for a subject does not
// depend on what an earlier connection asked for.
class CertTrust {
 public:
  explicit CertTrust(TrustStore sources);
  ~CertTrust();
  CertTrust(const CertTrust&) = delete;
  CertTrust& operator=(const CertTrust&) = delete;

  // Makes ctx trust these sources (libcurl's own CA options are off: see applyTrust in https.cpp).
  // False when OpenSSL could not be set up or the sources cannot be used (Failure()).
  bool Install(SSL_CTX* ctx);
  // Judges a chain as the TLS handshake does; fails it when the sources turned out unusable
  // while it was judged. The handshake of a context given to Install calls it.
  int Verify(X509_STORE_CTX* ctx);
  // The certificates trusted for this subject, in the order OpenSSL would try them; read at
  // the first asking. nullptr when the lookup failed the sources (Failure()).
  const std::vector<X509*>* CertsFor(const X509_NAME* subject);

  // Why no connection can trust these sources: a bundle or loose file that exists and cannot
  // be read, or a TRUSTED CERTIFICATE block that cannot be read; "" while there is none.
  const std::string& Failure() const { return failure_; }
  // " (could not use ...)", naming the sources that could not be read, when a certificate
  // failed to verify while some could not be; "" otherwise.
  std::string FailureNote() const;
  // How many certificate blocks have been parsed so far.
  size_t parsed() const { return parsed_; }

 private:
  struct Indexed {    // a certificate block of the bundle or a loose file
    size_t file;      // in files_
    uint64_t offset;  // of its BEGIN line in the file
    size_t length;    // up to the end of its END line
    uint64_t key;     // of its subject (subjectKey); 0 to be compared with any
    X509* cert;       // once parsed (a TRUSTED block at once)
    bool trusted = false;
  };
  struct Subject {
    X509_NAME* name;
    std::vector<X509*> certs;
  };
  // Searches and indexes the bundle and the loose files (once).
  void indexFiles();
  // The certificate of a PEM block, each distinct block parsed once; nullptr if it does not
  // parse.
  X509* parse(std::string_view block, bool trusted);
  void fail(const std::string& path, const std::string& why);

  TrustStore sources_;
  bool indexed_ = false;
  std::vector<std::string> files_;         // the bundle and the loose files that could be read
  std::vector<Indexed> blocks_in_files_;   // their certificate blocks, in order
  std::map<std::string, X509Ptr> blocks_;  // what each block parsed to, by its DER
  std::vector<Subject> subjects_;          // asked for so far
  size_t parsed_ = 0;
  std::string failure_;
  bool verify_failed_ = false;
  std::vector<std::string> unusable_;
};

}  // namespace platform
