// The subject key held against OpenSSL's own comparison of names, and trust looked up by
// names written otherwise than their CA's subject (certificates made here with OpenSSL).
#include "platform/tls/subjectkey.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>

#include "platform/tls/certlookup.hpp"
#include "scratch_dir.hpp"

namespace platform {
namespace {

std::string tlv(unsigned char tag, const std::string& body) {
  return std::string(1, static_cast<char>(tag)) + static_cast<char>(body.size()) + body;
}
std::string hex(const char* h) {
  std::string out;
  for (; h[0] && h[1]; h += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(h, 2), 0, 16)));
  return out;
}
// An attribute: CN, O or x500UniqueIdentifier, its value as a DER element.
std::string atv(const char* oid, const std::string& value) {
  return tlv(0x30, tlv(0x06, hex(oid)) + value);
}
const char* kCn = "550403";
const char* kOrg = "55040a";
const char* kUid = "55042d";
std::string rdn(const std::string& atvs) { return tlv(0x31, atvs); }
std::string name(const std::string& rdns) { return tlv(0x30, rdns); }
std::string cn(const std::string& text, unsigned char tag = 0x0C) {
  return rdn(atv(kCn, tlv(tag, text)));
}

X509_NAME* decode(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
}
uint64_t keyOf(const std::string& der) {
  return SubjectKey(reinterpret_cast<const unsigned char*>(der.data()), der.size());
}

TEST(SubjectKeyTest, OneKeyForNamesOpenSslTakesForOne) {
  const std::string plain = name(cn("kestrel test ca"));
  const std::string bits = name(cn("bits") + rdn(atv(kUid, tlv(0x03, hex("04f0")))));
  struct {
    std::string name, a, b;
    bool quick;  // b is keyed from its DER without decoding it
  } cases[] = {
      {"written alike", plain, plain, true},
      {"an empty RDN before", plain, name(tlv(0x31, "") + cn("kestrel test ca")), true},
      {"an empty RDN after", plain, name(cn("kestrel test ca") + tlv(0x31, "")), true},
      {"case and blanks, a PrintableString", plain, name(cn("  KESTREL  Test\tCA ", 0x13)), true},
      {"an IA5String", plain, name(cn("Kestrel test CA", 0x16)), true},
      {"a BMPString", plain,
       name(cn(std::string("\0k\0e\0s\0t\0r\0e\0l\0 \0t\0e\0s\0t\0 \0c\0a", 30), 0x1E)), false},
      {"a BIT STRING's unused bits", bits,
       name(cn("bits") + rdn(atv(kUid, tlv(0x03, hex("04ff"))))), false},
      {"a multi-valued RDN in another order",
       name(rdn(atv(kCn, tlv(0x0C, "a")) + atv(kOrg, tlv(0x0C, "b")))),
       name(rdn(atv(kOrg, tlv(0x0C, "b")) + atv(kCn, tlv(0x0C, "a")))), false},
      {"Latin-1 as a T61String", name(cn("caf\xC3\xA9")), name(cn("CAF\xE9", 0x14)), false},
      {"nothing but empty RDNs", name(""), name(tlv(0x31, "") + tlv(0x31, "")), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    X509_NAME* a = decode(c.a);
    X509_NAME* b = decode(c.b);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(X509_NAME_cmp(a, b), 0);  // OpenSSL's word: one name
    EXPECT_NE(keyOf(c.a), 0u);
    EXPECT_EQ(keyOf(c.a), keyOf(c.b));
    EXPECT_EQ(keyOf(c.a), SubjectKey(a));
    EXPECT_EQ(keyOf(c.b), SubjectKey(b));
    std::string canonical;
    EXPECT_EQ(
        CanonicalNameOf(reinterpret_cast<const unsigned char*>(c.b.data()), c.b.size(), &canonical),
        c.quick);
    X509_NAME_free(a);
    X509_NAME_free(b);
  }
  // Not names: no key, and nothing read as one.
  for (const std::string& bad :
       {std::string(), hex("3000ff"), hex("3103300100"), plain.substr(0, 5)}) {
    EXPECT_EQ(keyOf(bad), 0u);
  }
  EXPECT_NE(keyOf(plain), keyOf(name(cn("kestrel test cb"))));
}

// Certificates made here: a CA under a subject as DER, and the certificates it issues under
// an issuer name as DER, however OpenSSL would write that name.
struct Issued {
  X509Ptr cert;
  std::string pem;
};
EVP_PKEY* caKey() {
  static EVP_PKEY* key = EVP_EC_gen("P-256");
  return key;
}
Issued issue(const std::string& subject, const std::string& issuer, bool ca,
             const char* extra = nullptr, const char* extra_value = nullptr,
             const char* host = "DNS:www.debian.org") {
  X509Ptr x(X509_new());
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), ca ? 1 : 2);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -86400);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400 * 30);
  X509_NAME* s = decode(subject);
  X509_NAME* i = decode(issuer);
  X509_set_subject_name(x.get(), s);
  X509_set_issuer_name(x.get(), i);
  X509_NAME_free(s);
  X509_NAME_free(i);
  X509_set_pubkey(x.get(), caKey());
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, nullptr, nid, value);
    X509_add_ext(x.get(), e, -1);
    X509_EXTENSION_free(e);
  };
  add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  if (!ca) add(NID_subject_alt_name, host);
  if (extra) add(OBJ_txt2nid(extra), extra_value);
  EXPECT_GT(X509_sign(x.get(), caKey(), EVP_sha256()), 0);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), x.get());
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return {std::move(x), std::string(data, static_cast<size_t>(n))};
}
std::string rejected(X509* x) {
  X509Ptr copy(X509_dup(x));
  ASN1_OBJECT* obj = OBJ_txt2obj("serverAuth", 0);
  X509_add1_reject_object(copy.get(), obj);
  ASN1_OBJECT_free(obj);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509_AUX(bio.get(), copy.get());
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// "ok" or the verification error of leaf, the server sending sent beside it.
std::string verify(CertTrust& trust, X509* leaf, X509* sent = nullptr) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);  // as libcurl sets it
  EXPECT_TRUE(trust.Install(ctx));
  STACK_OF(X509)* chain = sk_X509_new_null();
  if (sent) sk_X509_push(chain, sent);
  X509_STORE_CTX* x = X509_STORE_CTX_new();
  X509_STORE_CTX_init(x, store, leaf, chain);
  X509_STORE_CTX_set_default(x, "ssl_server");
  std::string out =
      trust.Verify(x) > 0 ? "ok" : X509_verify_cert_error_string(X509_STORE_CTX_get_error(x));
  X509_STORE_CTX_free(x);
  sk_X509_free(chain);
  SSL_CTX_free(ctx);
  return out;
}

class NamedTrustTest : public ScratchDirTest {
 protected:
  // A hashed directory holding cert under OpenSSL's name for its subject.
  std::string hashed(const std::string& dir, const Issued& cert) {
    char link[32];
    snprintf(link, sizeof link, "%08lx.0",
             X509_NAME_hash_ex(X509_get_subject_name(cert.cert.get()), nullptr, nullptr, nullptr));
    put(dir + "/" + link, cert.pem);
    return dir_ / dir;
  }
};

// A leaf whose issuer is written otherwise than its CA's subject (an empty RDN, a BIT STRING
// with other unused bits) takes the bundle's copies of the CA, as OpenSSL does (openssl
// verify and curl on the same layouts: tests/e2e), whatever was asked before.
TEST_F(NamedTrustTest, AnIssuerWrittenOtherwiseTakesTheBundlesCopies) {
  const std::string root = name(cn("kestrel name root"));
  const std::string odd = name(tlv(0x31, "") + cn("kestrel name root"));
  const std::string inter = name(cn("kestrel name inter"));
  const std::string inter_odd = name(tlv(0x31, "") + cn("kestrel name inter"));
  const std::string bits = name(cn("kestrel bits root") + rdn(atv(kUid, tlv(0x03, hex("04f0")))));
  const std::string bits_odd =
      name(cn("kestrel bits root") + rdn(atv(kUid, tlv(0x03, hex("04ff")))));
  const Issued ca = issue(root, root, true), bits_ca = issue(bits, bits, true);
  const Issued constrained =
      issue(root, root, true, "nameConstraints", "critical,permitted;DNS:.example.org");
  const Issued mid = issue(inter, root, true);
  const Issued leaf = issue(name(cn("www.debian.org")), odd, false);
  const Issued plain_leaf = issue(name(cn("www.debian.org")), root, false);
  const Issued via_mid = issue(name(cn("www.debian.org")), inter_odd, false);
  const Issued bits_leaf = issue(name(cn("www.debian.org")), bits_odd, false);
  // The same leaves with their issuers written as the CAs' subjects are.
  const Issued plain_via_mid = issue(name(cn("www.debian.org")), inter, false);
  const Issued plain_bits_leaf = issue(name(cn("www.debian.org")), bits, false);
  const std::string dir = hashed("hashed", ca);
  hashed("hashed", bits_ca);
  struct {
    std::string name, bundle;
    const Issued &leaf, &plain;
    X509* sent;
    std::string want;
  } cases[] = {
      {"the CA rejected in the bundle", rejected(ca.cert.get()), leaf, plain_leaf, nullptr,
       "certificate rejected"},
      {"a name-constrained copy in the bundle", constrained.pem, leaf, plain_leaf, nullptr,
       "permitted subtree violation"},
      {"the intermediate the server sends rejected in the bundle", rejected(mid.cert.get()),
       via_mid, plain_via_mid, mid.cert.get(), "certificate rejected"},
      {"a BIT STRING's unused bits, the CA rejected in the bundle", rejected(bits_ca.cert.get()),
       bits_leaf, plain_bits_leaf, nullptr, "certificate rejected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bundle = put("bundle.crt", c.bundle);
    CertTrust trust({bundle, {dir}, {}, {}});
    EXPECT_EQ(verify(trust, c.leaf.cert.get(), c.sent), c.want);
    EXPECT_EQ(verify(trust, c.plain.cert.get(), c.sent), c.want) << "the plain chain after it";
    CertTrust plain_first({bundle, {dir}, {}, {}});
    EXPECT_EQ(verify(plain_first, c.plain.cert.get(), c.sent), c.want) << "the plain chain alone";
    EXPECT_EQ(verify(plain_first, c.leaf.cert.get(), c.sent), c.want) << "after the plain chain";
  }
  // The CA plain in the bundle alone is found for such a leaf.
  for (const Issued* ca_cert : {&ca, &bits_ca}) {
    CertTrust trust({put("bundle.crt", ca_cert->pem), {}, {}, {}});
    EXPECT_EQ(verify(trust, (ca_cert == &ca ? leaf : bits_leaf).cert.get()), "ok");
  }
  // A normally written chain after such a leaf is judged as alone: the bundle's copy of the
  // CA permits the odd leaf's name alone (here www.debian.org), not the plain leaf's.
  const Issued mirror_leaf = issue(name(cn("www.debian.org")), odd, false);
  const Issued permits =
      issue(root, root, true, "nameConstraints", "critical,permitted;DNS:www.debian.org");
  const Issued other_host =
      issue(name(cn("mirror.example")), root, false, nullptr, nullptr, "DNS:mirror.example");
  CertTrust run({put("bundle.crt", permits.pem), {dir}, {}, {}});
  EXPECT_EQ(verify(run, mirror_leaf.cert.get()), "ok");
  EXPECT_EQ(verify(run, other_host.cert.get()), "permitted subtree violation");
  CertTrust alone({put("bundle.crt", permits.pem), {dir}, {}, {}});
  EXPECT_EQ(verify(alone, other_host.cert.get()), "permitted subtree violation");
}

}  // namespace
}  // namespace platform
