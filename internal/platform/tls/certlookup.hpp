// Trust by need: the certificates of a TrustStore handed to OpenSSL as a chain needs them.
#pragma once

#include <openssl/types.h>
#include <openssl/x509.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/tls/pemscan.hpp"
#include "platform/tls/truststore.hpp"

namespace platform {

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
  // The copy of x with trust settings that the sources hold anywhere, the bundle's and the
  // loose files' before the directories', though OpenSSL would not try it (another
  // certificate of its subject comes first); nullptr when they hold none. A certificate
  // trusted from elsewhere (ca_certs) takes the sources' word on it: a distrust anywhere holds.
  X509* TrustedCopyOf(X509* x);
  // Takes a copy of a certificate whose trust settings distrust it for TLS servers, from
  // elsewhere (ca_certs), for every copy of it that the sources hold: it is handed to OpenSSL
  // in their place, now and for every later connection, as a distrust anywhere holds.
  void Distrust(X509* x);

  // Why no connection can trust these sources: a bundle or loose file that exists and cannot
  // be read, or a TRUSTED CERTIFICATE block that cannot be read; "" while there is none.
  const std::string& Failure() const { return failure_; }
  // " (could not use ...)", naming the sources that could not be read, when a certificate
  // failed to verify while some could not be; "" otherwise.
  std::string FailureNote() const;
  // What OpenSSL said of the last chain that failed to verify ("permitted subtree violation");
  // "" while none has failed. libcurl loses it where the handshake's alert goes out through an
  // https proxy's TLS connection (its message is then a bare SSL_ERROR_SYSCALL).
  const std::string& VerifyError() const { return verify_error_; }
  // How many certificate blocks have been parsed so far.
  size_t parsed() const { return parsed_; }

 private:
  struct Indexed {    // a certificate block of the bundle or a loose file
    size_t file;      // in files_
    uint64_t offset;  // of its BEGIN line in the file
    size_t length;    // up to the end of its END line
    uint64_t key;     // of its subject (SubjectKey); 0 to be compared with any
    X509* cert;       // once parsed (a TRUSTED block at once)
    bool trusted = false;
  };
  struct Subject {
    X509_NAME* name;
    std::vector<X509*> certs;
    std::vector<X509*> trusted;  // its TRUSTED copies anywhere, in the sources' order
  };
  // Searches and indexes the bundle and the loose files (once).
  void indexFiles();
  Status indexFile(const std::string& path, size_t index, bool* unreadable);
  Status indexBlock(PemBlock& b, size_t index);
  // The subject asked for before that OpenSSL takes for this one; nullptr if none was.
  Subject* asked(const X509_NAME* subject);
  // The copies of the subject in the bundle and the loose files, appended to found (the
  // TRUSTED ones to trusts too). False when a file could not be read again.
  bool fromFiles(const X509_NAME* subject, std::vector<X509*>& found, std::vector<X509*>& trusts);
  // The same from the hashed directories: each is read for TRUSTED copies, and the first
  // that has the subject gives its certificates where nothing before did.
  bool fromHashedDirs(const X509_NAME* subject, std::vector<X509*>& found,
                      std::vector<X509*>& trusts);
  // One hash link's copies of the subject, appended to got (the TRUSTED ones to trusts).
  Status fromHashLink(const std::string& path, const X509_NAME* subject, std::vector<X509*>& got,
                      std::vector<X509*>& trusts, bool* unreadable);
  // The subject's certificates as OpenSSL would try them: of copies of one certificate, the
  // first TRUSTED one (a distrust from elsewhere first) stands for all, where the first copy
  // stood.
  Subject remember(const X509_NAME* subject, const std::vector<X509*>& found,
                   std::vector<X509*> trusts) const;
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
  std::vector<X509Ptr> distrusted_;        // given to Distrust
  size_t parsed_ = 0;
  std::string failure_;
  bool verify_failed_ = false;
  std::string verify_error_;
  std::vector<std::string> unusable_;
};

}  // namespace platform
