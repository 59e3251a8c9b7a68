// The run's own trust anchors (source.ca_certs): what a PEM text must be, and what they add
// to a connection's store beside the system's sources, on the fixtures of tests/data/trust
// (a root, an intermediate it signed, a leaf for www.debian.org the intermediate signed,
// another root, and a private key). No network.
#include "platform/tls/anchors.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "files.hpp"
#include "platform/tls/certlookup.hpp"
#include "scratch_dir.hpp"

namespace platform {
namespace {

std::string pem(const std::string& name) { return Fixture("trust/" + name + ".pem"); }

// What write writes into a memory BIO.
std::string written(const std::function<int(BIO*)>& write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  EXPECT_EQ(write(bio.get()), 1);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// The root as a TRUSTED CERTIFICATE block that rejects serverAuth (openssl x509
// -addreject serverAuth -trustout), or that is trusted for emailProtection alone (-addtrust).
std::string rejectedRoot(bool email_only = false) {
  X509Ptr x = std::move(ReadPemCertificates(pem("root"))[0]);
  ASN1_OBJECT* obj = OBJ_txt2obj(email_only ? "emailProtection" : "serverAuth", 0);
  EXPECT_EQ(
      email_only ? X509_add1_trust_object(x.get(), obj) : X509_add1_reject_object(x.get(), obj), 1);
  ASN1_OBJECT_free(obj);
  return written([&](BIO* b) { return PEM_write_bio_X509_AUX(b, x.get()); });
}

TEST(TrustAnchorsTest, OneOrMorePemCertificatesEach) {
  const std::string root = pem("root"), inter = pem("inter");
  // A certificate block with a byte of its base64 changed: it still decodes, to no
  // certificate.
  std::string spoilt = root;
  spoilt[spoilt.find('\n') + 10] ^= 1;
  struct {
    std::string name, text, want;  // want: the number of certificates, or the error
  } cases[] = {
      {"one", root, "1"},
      {"two in one text, with text around them",
       "# corporate CAs\n" + root + "\n" + inter + "end\n", "2"},
      {"a trusted block", rejectedRoot(), "1"},
      {"no line feed at the end", root.substr(0, root.size() - 1), "1"},
      {"garbage", "not a certificate", R"(no "-----BEGIN CERTIFICATE-----" line)"},
      {"a private key", Fixture("trust/key.pem"), R"(block 1 is "PRIVATE KEY", not a certificate)"},
      {"a certificate and a private key", root + Fixture("trust/key.pem"),
       R"(block 2 is "PRIVATE KEY", not a certificate)"},
      {"bad base64", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n",
       "block 1 cannot be read (bad base64 decode)"},
      {"no end line", root.substr(0, root.find("-----END")),
       "block 1 cannot be read (bad end line)"},
      {"not a certificate inside", spoilt, "block 1 is not a valid certificate"},
      {"an encrypted block",
       "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: "
       "AES-128-CBC,00000000000000000000000000000000\n\nAAAA\n-----END CERTIFICATE-----\n",
       "block 1 is encrypted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrustAnchors anchors;
    auto ok = anchors.Add(c.text);
    EXPECT_EQ(ok ? std::to_string(anchors.size()) : ok.error().message(), c.want);
    if (!ok) {
      EXPECT_TRUE(anchors.empty()) << "nothing of a refused text is kept";
    }
  }
}

// The name OpenSSL looks a certificate's subject up by in a hashed directory.
std::string hashName(const std::string& name) {
  X509Ptr x = std::move(ReadPemCertificates(pem(name))[0]);
  char out[32];
  snprintf(out, sizeof out, "%08lx.0",
           X509_NAME_hash_ex(X509_get_subject_name(x.get()), nullptr, nullptr, nullptr));
  return out;
}

using TrustAnchorsStoreTest = ScratchDirTest;

// Verifies the leaf, sent with its intermediate, as a TLS handshake with these sources and
// anchors would: "ok" or the verification error.
std::string verify(CertTrust& trust, const TrustAnchors& anchors) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);  // as libcurl sets it
  EXPECT_TRUE(trust.Install(ctx));
  EXPECT_TRUE(anchors.AddTo(store, trust));
  std::vector<X509Ptr> leaf = ReadPemCertificates(pem("leaf")),
                       inter = ReadPemCertificates(pem("inter"));
  STACK_OF(X509)* chain = sk_X509_new_null();
  sk_X509_push(chain, inter[0].get());
  X509_STORE_CTX* x = X509_STORE_CTX_new();
  X509_STORE_CTX_init(x, store, leaf[0].get(), chain);
  X509_STORE_CTX_set_default(x, "ssl_server");
  X509_STORE_CTX_set_time(x, 0, 1893456000);  // 2030-01-01, within the fixtures' validity
  int ok = trust.Verify(x);
  std::string result = ok > 0 ? "ok" : X509_verify_cert_error_string(X509_STORE_CTX_get_error(x));
  X509_STORE_CTX_free(x);
  sk_X509_free(chain);
  SSL_CTX_free(ctx);
  return result;
}

TEST_F(TrustAnchorsStoreTest, AddedBesideTheSystemWhoseDistrustHolds) {
  const std::string root = pem("root"), other = pem("other"), twin = pem("twin");
  const std::string rejected = rejectedRoot(), emailOnly = rejectedRoot(true);
  const std::string denied = "unable to get local issuer certificate";
  auto dirOf = [&](const std::string& rel, const std::string& text) {
    return std::filesystem::path(put(rel, text)).parent_path().string();
  };
  struct {
    std::string name;
    TrustStore sources;
    std::vector<std::string> anchors;
    std::string want;
    bool none_parsed;  // nothing of the system's files parsed
  } cases[] = {
      {"the CA only in ca_certs", {}, {root}, "ok", true},
      {"no ca_certs", {}, {}, denied, true},
      {"another CA in ca_certs", {}, {other}, denied, true},
      // The hashed directories and the bundle are still looked at lazily: a chain that the
      // anchors complete parses nothing of the bundle's other subjects.
      {"the CA in ca_certs, others in the system's bundle and hashed directory",
       {put("bundle-other.crt", other),
        {dirOf("other-hashed/" + hashName("other"), other)},
        {},
        {}},
       {root},
       "ok",
       true},
      {"the CA rejected in the system's bundle",
       {put("bundle-rejected.crt", other + rejected), {}, {}, {}},
       {root},
       "certificate rejected",
       false},
      {"the CA rejected among the system's hash links",
       {"", {dirOf("rejected-hashed/" + hashName("root"), rejected)}, {}, {}},
       {root},
       "certificate rejected",
       false},
      {"the CA rejected in a loose file",
       {"", {}, {put("loose/root.crt", rejected)}, {}},
       {root},
       "certificate rejected",
       false},
      // A distrust anywhere holds, wherever the system's copies of the subject are: in a
      // second hashed directory, the first holding nothing of it, a plain copy, or another
      // certificate of the subject (the twin, another key), or the bundle holding that.
      {"the CA rejected in a second hashed directory",
       {"",
        {dirOf("other-hashed/" + hashName("other"), other),
         dirOf("rejected-hashed/" + hashName("root"), rejected)},
        {},
        {}},
       {root},
       "certificate rejected",
       false},
      {"the CA plain in a first hashed directory, rejected in a second",
       {"",
        {dirOf("root-hashed/" + hashName("root"), root),
         dirOf("rejected-hashed/" + hashName("root"), rejected)},
        {},
        {}},
       {root},
       "certificate rejected",
       false},
      {"a twin of the CA in a first hashed directory, the CA rejected in a second",
       {"",
        {dirOf("twin-hashed/" + hashName("root"), twin),
         dirOf("rejected-hashed/" + hashName("root"), rejected)},
        {},
        {}},
       {root},
       "certificate rejected",
       false},
      {"a twin of the CA in the bundle, the CA rejected in a hashed directory",
       {put("bundle-twin.crt", twin),
        {dirOf("rejected-hashed/" + hashName("root"), rejected)},
        {},
        {}},
       {root},
       "certificate rejected",
       false},
      // A distrust written in ca_certs holds too, wherever the system holds a plain copy.
      {"the CA in the system's bundle, a rejecting copy in ca_certs",
       {put("bundle-root.crt", root), {}, {}, {}},
       {rejected},
       "certificate rejected",
       false},
      {"the CA among the system's hash links, a rejecting copy in ca_certs",
       {"", {dirOf("root-hashed/" + hashName("root"), root)}, {}, {}},
       {rejected},
       "certificate rejected",
       false},
      {"the CA among the system's hash links, a copy for email only in ca_certs",
       {"", {dirOf("root-hashed/" + hashName("root"), root)}, {}, {}},
       {emailOnly},
       "certificate rejected",
       false},
      {"the CA rejected by ca_certs itself", {}, {rejected}, "certificate rejected", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrustAnchors anchors;
    for (const std::string& text : c.anchors) ASSERT_TRUE(anchors.Add(text).has_value());
    CertTrust trust(c.sources);
    EXPECT_EQ(verify(trust, anchors), c.want);
    // How many blocks of the system's files had to be parsed.
    EXPECT_EQ(trust.parsed() == 0, c.none_parsed) << trust.parsed() << " blocks parsed";
    // A later connection of the run (after an https proxy's, or a redirect) judges alike,
    // the subject's copies already read.
    EXPECT_EQ(verify(trust, anchors), c.want) << "a second connection";
  }
}

}  // namespace
}  // namespace platform
