#include "platform/tls/anchors.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string>

#include "platform/tls/certlookup.hpp"

namespace platform {
namespace {

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct StoreCtxDeleter {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
// What PEM_read_bio hands over, freed with OPENSSL_free.
struct ReadBlock {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  ~ReadBlock() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
};

std::string openSslReason() {
  unsigned long e = ERR_peek_last_error();
  const char* reason = e ? ERR_reason_error_string(e) : nullptr;
  return reason ? reason : "unknown error";
}

// The certificate of one block's bytes, read whole; nullptr if they are not one.
X509* certificateOf(const ReadBlock& b, bool trusted) {
  const unsigned char* p = b.data;
  X509* x = trusted ? d2i_X509_AUX(nullptr, &p, b.length) : d2i_X509(nullptr, &p, b.length);
  if (x && p != b.data + b.length) {
    X509_free(x);
    return nullptr;
  }
  return x;
}

}  // namespace

Status TrustAnchors::Add(std::string_view pem) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return Fail("out of memory");
  ERR_clear_error();
  std::vector<std::shared_ptr<X509>> read;
  for (size_t n = 1;; ++n) {
    ReadBlock b;
    if (!PEM_read_bio(bio.get(), &b.name, &b.header, &b.data, &b.length)) {
      unsigned long e = ERR_peek_last_error();
      bool ended = ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE;
      std::string why = openSslReason();
      ERR_clear_error();
      if (!ended) return Fail("block " + std::to_string(n) + " cannot be read (" + why + ")");
      if (read.empty()) return Fail("no \"-----BEGIN CERTIFICATE-----\" line");
      break;
    }
    std::string_view name = b.name;
    bool trusted = name == "TRUSTED CERTIFICATE";
    if (!trusted && name != "CERTIFICATE" && name != "X509 CERTIFICATE") {
      return Fail("block " + std::to_string(n) + " is " + Quote(name) + ", not a certificate");
    }
    if (b.header && *b.header) return Fail("block " + std::to_string(n) + " is encrypted");
    X509* x = certificateOf(b, trusted);
    ERR_clear_error();
    if (!x) return Fail("block " + std::to_string(n) + " is not a valid certificate");
    read.emplace_back(x, X509_free);
  }
  certs_.insert(certs_.end(), read.begin(), read.end());
  return {};
}

bool TrustAnchors::AddTo(X509_STORE* store, CertTrust& system) const {
  if (certs_.empty()) return true;
  std::unique_ptr<X509_STORE_CTX, StoreCtxDeleter> ctx(X509_STORE_CTX_new());
  if (!ctx || !X509_STORE_CTX_init(ctx.get(), store, nullptr, nullptr)) return false;
  bool ok = true;
  for (const auto& x : certs_) {
    // A copy whose trust settings refuse it for TLS servers stands for the system's copies
    // of it, which would otherwise be kept in its place (the store keeps the first of two
    // copies of one certificate).
    if (X509_check_trust(x.get(), X509_TRUST_SSL_SERVER, 0) == X509_TRUST_REJECTED) {
      system.Distrust(x.get());
    }
    // Asking for the subject first makes the store's own lookups (the hashed directories)
    // bring in what they hold of it; of two copies of one certificate the store keeps the
    // first, so a distrust written there still holds.
    X509_OBJECT_free(
        X509_STORE_CTX_get_obj_by_subject(ctx.get(), X509_LU_X509, X509_get_subject_name(x.get())));
    // The lookup brings in only the copies OpenSSL would try, those of the first source that
    // has the subject: a distrust of this certificate written in a later one (after another
    // certificate of the subject) is taken from the system here.
    X509* copy = system.TrustedCopyOf(x.get());
    ok = X509_STORE_add_cert(store, copy ? copy : x.get()) == 1 && ok;
  }
  ERR_clear_error();
  return ok;
}

namespace {
TrustAnchors& runAnchors() {
  static TrustAnchors anchors;
  return anchors;
}
}  // namespace

void SetRunAnchors(TrustAnchors anchors) { runAnchors() = std::move(anchors); }
const TrustAnchors& RunAnchors() { return runAnchors(); }

}  // namespace platform
