// Certificates that a run trusts beside the system's trust store: PEM texts given with the
// request, read strictly once, and added to the certificate store of every TLS connection.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform {

class CertTrust;

class TrustAnchors {
 public:
  // Adds the certificates of one PEM text: one or more certificate blocks ("CERTIFICATE",
  // or "TRUSTED CERTIFICATE" with its trust settings), with any text between them. Anything
  // else fails, saying why: no certificate block, a block of another kind (a private key),
  // a block that does not decode. The text itself is never quoted back.
  Status Add(std::string_view pem);

  bool empty() const { return certs_.empty(); }
  size_t size() const { return certs_.size(); }

  // Adds them to store, each after whatever the store's own sources hold of its subject,
  // so that the system's copy of a certificate, with its trust settings (a distrust), is
  // the one kept, but where the anchor's own settings refuse it for TLS servers: that copy
  // then stands for the system's (CertTrust::Distrust). Where system holds a copy with trust
  // settings that the store's lookup does not bring in (another certificate of the subject comes
  // first), that copy is added in its place. False when OpenSSL could not be set up.
  bool AddTo(X509_STORE* store, CertTrust& system) const;

 private:
  std::vector<std::shared_ptr<X509>> certs_;
};

// The anchors of this run, trusted by every connection that platform::Get makes: none
// until SetRunAnchors, which the operation calls once its settings are read.
void SetRunAnchors(TrustAnchors anchors);
const TrustAnchors& RunAnchors();

}  // namespace platform
