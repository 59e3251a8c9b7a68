#include "platform/certlookup.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdio>

namespace platform {

// The lookup method's hook into CertTrust.
struct CertLookupAccess {
  static void addHashed(CertTrust& t, X509_STORE* store, unsigned long hash) {
    t.addHashed(store, hash);
  }
};

namespace {

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct StoreCtxDeleter {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};

// OpenSSL asks this for a certificate by subject when its store holds none: the hashed files
// for the subject's hash are read into the store, and a certificate with that subject, if
// one came, is the answer.
int getBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                 X509_OBJECT* ret) {
  if (type != X509_LU_X509) return 0;
  auto* trust = static_cast<CertTrust*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  int ok = 0;
  unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  if (!trust || !store || !ok) return 0;
  CertLookupAccess::addHashed(*trust, store, hash);
  X509_OBJECT* found =
      X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  if (!found) return 0;
  // The caller takes its own reference to what is handed back; the one that set1 takes is
  // given back at once (the store keeps its own).
  X509* cert = X509_OBJECT_get0_X509(found);
  if (!X509_OBJECT_set1_X509(ret, cert)) return 0;
  X509_free(cert);
  return 1;
}

X509_LOOKUP_METHOD* lookupMethod() {
  static X509_LOOKUP_METHOD* method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("kestrel hashed directories");
    if (m) X509_LOOKUP_meth_set_get_by_subject(m, getBySubject);
    return m;
  }();
  return method;
}

int verifyCallback(X509_STORE_CTX* ctx, void* trust) {
  return static_cast<CertTrust*>(trust)->Verify(ctx);
}

CURLcode sslContext(CURL*, void* ssl_ctx, void* trust) {
  return static_cast<CertTrust*>(trust)->Install(static_cast<SSL_CTX*>(ssl_ctx))
             ? CURLE_OK
             : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

std::vector<X509Ptr> ReadPemCertificates(std::string_view text) {
  std::vector<X509Ptr> certs;
  constexpr std::string_view kBegin = "-----BEGIN ";
  size_t at = text.find(kBegin);
  while (at != std::string_view::npos) {
    // A block runs to the next line that begins another.
    size_t next = at;
    do {
      next = text.find(kBegin, next + 1);
    } while (next != std::string_view::npos && text[next - 1] != '\n');
    if (at == 0 || text[at - 1] == '\n') {
      std::string_view block = text.substr(at, next == std::string_view::npos ? next : next - at);
      std::unique_ptr<BIO, BioDeleter> bio(
          BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
      // The _AUX reader takes "CERTIFICATE", "X509 CERTIFICATE" and "TRUSTED CERTIFICATE",
      // as OpenSSL's own file loading does.
      if (X509* x = bio ? PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr) : nullptr) {
        certs.emplace_back(x);
      }
    }
    at = next;
  }
  ERR_clear_error();  // what the passed-over blocks left must not be taken for a later failure
  return certs;
}

CertTrust::CertTrust(TrustStore sources)
    : sources_(std::move(sources)), unusable_(sources_.unusable) {}

const std::vector<X509Ptr>* CertTrust::certsOf(const std::string& path) {
  if (auto it = hashed_files_.find(path); it != hashed_files_.end()) return &it->second;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return nullptr;  // the end of the numbered names
  auto text = ReadTrustFile(path);
  std::vector<X509Ptr>& certs = hashed_files_[path];
  if (text) {
    certs = ReadPemCertificates(*text);
  } else {
    unusable_.push_back(Quote(path, 4096) + ": " + text.error().message());
  }
  return &certs;
}

void CertTrust::addHashed(X509_STORE* store, unsigned long hash) {
  for (const std::string& dir : sources_.hashed_dirs) {
    // OpenSSL's names: the hash in eight hex digits, then .0, .1, ... for subjects that
    // share it, up to the first number that is missing.
    for (int k = 0;; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "/%08lx.%d", hash, k);
      std::string path = dir + name;
      const std::vector<X509Ptr>* certs = certsOf(path);
      if (!certs) break;
      for (const X509Ptr& x : *certs) X509_STORE_add_cert(store, x.get());
    }
  }
  ERR_clear_error();
}

void CertTrust::readRest() {
  if (rest_read_) return;
  rest_read_ = true;
  std::vector<std::string> files = sources_.loose_files;
  if (!sources_.bundle_file.empty()) files.insert(files.begin(), sources_.bundle_file);
  for (const std::string& f : files) {
    auto text = ReadTrustFile(f);
    if (!text) {
      unusable_.push_back(Quote(f, 4096) + ": " + text.error().message());
      continue;
    }
    for (X509Ptr& x : ReadPemCertificates(*text)) rest_.push_back(std::move(x));
  }
}

bool CertTrust::Install(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (!store) return false;
  if (!sources_.hashed_dirs.empty()) {
    X509_LOOKUP* lookup = lookupMethod() ? X509_STORE_add_lookup(store, lookupMethod()) : nullptr;
    if (!lookup || !X509_LOOKUP_set_method_data(lookup, this)) return false;
  } else {
    readRest();  // nothing can be looked up: all of it may be needed
  }
  if (rest_read_) {
    for (const X509Ptr& x : rest_) X509_STORE_add_cert(store, x.get());
  }
  ERR_clear_error();
  SSL_CTX_set_cert_verify_callback(ctx, verifyCallback, this);
  return true;
}

int CertTrust::Verify(X509_STORE_CTX* ctx) {
  int ok = X509_verify_cert(ctx);
  if (ok <= 0 && !rest_read_) {
    readRest();
    if (!rest_.empty()) {
      // A second look, with everything in the store. A context verifies once, so a new one
      // is made like the first (same store, certificates, parameters, callback and TLS
      // connection), and its outcome is handed back to the first for the handshake.
      X509_STORE* store = X509_STORE_CTX_get0_store(ctx);
      for (const X509Ptr& x : rest_) X509_STORE_add_cert(store, x.get());
      ERR_clear_error();
      std::unique_ptr<X509_STORE_CTX, StoreCtxDeleter> again(X509_STORE_CTX_new());
      int ssl_index = SSL_get_ex_data_X509_STORE_CTX_idx();
      if (again &&
          X509_STORE_CTX_init(again.get(), store, X509_STORE_CTX_get0_cert(ctx),
                              X509_STORE_CTX_get0_untrusted(ctx)) &&
          X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(again.get()),
                                 X509_STORE_CTX_get0_param(ctx)) &&
          X509_STORE_CTX_set_ex_data(again.get(), ssl_index,
                                     X509_STORE_CTX_get_ex_data(ctx, ssl_index))) {
        X509_STORE_CTX_set_verify_cb(again.get(), X509_STORE_CTX_get_verify_cb(ctx));
        ok = X509_verify_cert(again.get());
        X509_STORE_CTX_set_error(ctx, X509_STORE_CTX_get_error(again.get()));
        X509_STORE_CTX_set_error_depth(ctx, X509_STORE_CTX_get_error_depth(again.get()));
        X509_STORE_CTX_set_current_cert(ctx, X509_STORE_CTX_get_current_cert(again.get()));
        X509_STORE_CTX_set0_verified_chain(ctx, X509_STORE_CTX_get1_chain(again.get()));
      }
    }
  }
  verify_failed_ = verify_failed_ || ok <= 0;
  return ok;
}

std::string CertTrust::FailureNote() const {
  if (!verify_failed_ || unusable_.empty()) return {};
  std::string note = " (could not use ";
  for (size_t i = 0; i < unusable_.size() && i < 3; ++i) note += (i ? ", " : "") + unusable_[i];
  if (unusable_.size() > 3) note += " and " + std::to_string(unusable_.size() - 3) + " more";
  return note + ")";
}

void ApplyTrust(CURL* c, CertTrust& trust) {
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // libcurl would otherwise load its built-in bundle whole (for the proxy as well); every
  // certificate comes from the context callback, which libcurl calls for both connections.
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_PROXY_CAPATH, nullptr);
  // A store kept between connections would carry one connection's lookups into another.
  curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, sslContext);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &trust);
}

}  // namespace platform
