// Trust by need: the certificates of a TrustStore handed to OpenSSL as a chain needs them.
#pragma once

#include <openssl/types.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// The trust of a series of TLS connections (a fetch, its redirects, its proxy). Hashed
// directories are looked up by subject hash, by a lookup method of our own, in the
// certificate store of each connection, reading only the files that a chain asks for. The
// bundle and the files of loose directories are read once, at the first connection; their
// TRUSTED CERTIFICATE blocks are in every store from the start, and their plain blocks are
// parsed only when what the directories give does not make a trusted chain (the chain is
// then judged again). Without hashed directories everything is parsed at the first
// connection.
//
// What is trusted is the same either way, and whatever an earlier connection needed: every
// certificate of every source, and of copies of one certificate the first in this order,
// with its trust settings: the TRUSTED blocks of the bundle and the loose files (as OpenSSL
// loads its CA file first, so a distrust written there holds whatever the directories hold),
// then the hashed directories (so a distrust written there holds over a plain copy in the
// bundle), then the plain blocks. Each store gets the certificates of a subject hash from
// all sources at once, in that order, since OpenSSL does not look up a subject it holds.
class CertTrust {
 public:
  explicit CertTrust(TrustStore sources);
  CertTrust(const CertTrust&) = delete;
  CertTrust& operator=(const CertTrust&) = delete;

  // Makes ctx trust these sources (libcurl's own CA options are off: see applyTrust in https.cpp).
  // False when OpenSSL could not be set up.
  bool Install(SSL_CTX* ctx);
  // Judges a chain as the TLS handshake does, with the second look described above. The
  // handshake of a context given to Install calls it.
  int Verify(X509_STORE_CTX* ctx);

  // " (could not use ...)", naming the sources that could not be read, when a certificate
  // failed to verify while some could not be; "" otherwise.
  std::string FailureNote() const;
  // Whether the plain blocks of the bundle and the loose files have been parsed.
  bool rest_read() const { return rest_read_; }

 private:
  friend struct CertLookupAccess;
  struct Cert {
    unsigned long hash;  // of the subject, as the hashed directories name it
    X509Ptr x;
  };
  // Adds to store the certificates with this subject hash of the hashed files and, once
  // parsed, of the plain blocks, unless store has had them.
  void addHashed(X509_STORE* store, unsigned long hash);
  // The certificates of a hashed file, read at the first asking; nullptr when there is no
  // such file.
  const std::vector<X509Ptr>* certsOf(const std::string& path);
  // Searches the bundle and the loose files for TRUSTED blocks and parses them (once).
  void readFiles();
  // Reads them again and parses their plain blocks (once).
  void readRest();

  TrustStore sources_;
  std::map<std::string, std::vector<X509Ptr>> hashed_files_;  // read so far, by path
  bool files_read_ = false;
  std::vector<std::string> readable_;  // the bundle and the loose files that could be read
  std::vector<Cert> trusted_;          // their TRUSTED blocks
  std::vector<Cert> rest_;             // their plain blocks, once parsed
  bool rest_read_ = false;
  // The subject hashes whose certificates each store has been given.
  std::map<const X509_STORE*, std::set<unsigned long>> added_;
  bool verify_failed_ = false;
  std::vector<std::string> unusable_;
};

}  // namespace platform
