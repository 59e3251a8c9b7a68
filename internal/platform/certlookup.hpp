// Trust by need: the certificates of a TrustStore handed to OpenSSL as a chain needs them,
// and the one call that gives a libcurl handle that trust.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/truststore.hpp"

namespace platform {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// The certificates of PEM text, each block read on its own: a block that does not parse (or
// is no certificate) is passed over and spoils nothing around it.
std::vector<X509Ptr> ReadPemCertificates(std::string_view text);

// The trust of a series of TLS connections (a fetch, its redirects, its proxy). Hashed
// directories are looked up by subject hash, by a lookup method of our own in the
// certificate store of each connection, reading only the files that a chain asks for. The
// bundle and the files of loose directories are read, once, only when what the directories
// give does not make a trusted chain; the chain is then judged again with them in the store,
// as if everything had been loaded from the start. Without hashed directories everything is
// read at the first connection. What is trusted is the same either way: every certificate
// of every source.
class CertTrust {
 public:
  explicit CertTrust(TrustStore sources);
  CertTrust(const CertTrust&) = delete;
  CertTrust& operator=(const CertTrust&) = delete;

  // Makes ctx trust these sources (libcurl's own CA options are off: see ApplyTrust).
  // False when OpenSSL could not be set up.
  bool Install(SSL_CTX* ctx);
  // Judges a chain as the TLS handshake does, with the second look described above. The
  // handshake of a context given to Install calls it.
  int Verify(X509_STORE_CTX* ctx);

  // " (could not use ...)", naming the sources that could not be read, when a certificate
  // failed to verify while some could not be; "" otherwise.
  std::string FailureNote() const;
  // Whether the bundle and the loose files have been read.
  bool rest_read() const { return rest_read_; }

 private:
  friend struct CertLookupAccess;
  // Adds the certificates of the hashed files for this subject hash to store.
  void addHashed(X509_STORE* store, unsigned long hash);
  // The certificates of a hashed file, read at the first asking; nullptr when there is no
  // such file.
  const std::vector<X509Ptr>* certsOf(const std::string& path);
  void readRest();

  TrustStore sources_;
  std::map<std::string, std::vector<X509Ptr>> hashed_files_;  // read so far, by path
  std::vector<X509Ptr> rest_;  // the bundle's and the loose files' certificates, once read
  bool rest_read_ = false;
  bool verify_failed_ = false;
  std::vector<std::string> unusable_;
};

// Sets up the whole TLS trust of handle, for the server and an https proxy alike: peer and
// host name verification on, libcurl's own CA settings (its built-in bundle path) off, and
// trust installed into each TLS context libcurl makes. trust must outlive the transfer.
void ApplyTrust(CURL* handle, CertTrust& trust);

}  // namespace platform
