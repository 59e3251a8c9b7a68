// The trust store's loading rules and trust by need, on certificate files in a scratch
// directory: no network. The fixtures in tests/data/trust are a root, an intermediate it
// signed, a leaf for www.debian.org the intermediate signed, another root, and a "twin": a
// root with the same subject as the first but another key. Beside them copy-root with its
// intermediate and leaf, and copies of copy-root (its subject and key) each restricted in one
// way (copy-root-KIND). Trust settings and encryption are added to them here.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "files.hpp"
#include "platform/tls/certlookup.hpp"
#include "platform/tls/truststore.hpp"
#include "scratch_dir.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) { return Fixture("trust/" + name + ".pem"); }

X509Ptr cert(const std::string& name) { return std::move(ReadPemCertificates(fixture(name))[0]); }

// What write writes as PEM.
std::string pemOf(const std::function<int(BIO*)>& write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  EXPECT_EQ(write(bio.get()), 1);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// The certificate as a TRUSTED CERTIFICATE block, as `openssl x509 -trustout` writes it
// after -addtrust and -addreject for these purposes ("serverAuth", "emailProtection").
std::string trustedBlock(const std::string& name, const std::vector<std::string>& trust,
                         const std::vector<std::string>& reject) {
  X509Ptr x = cert(name);
  auto add = [&](const std::string& purpose, bool trusted) {
    ASN1_OBJECT* obj = OBJ_txt2obj(purpose.c_str(), 0);
    EXPECT_EQ(
        trusted ? X509_add1_trust_object(x.get(), obj) : X509_add1_reject_object(x.get(), obj), 1)
        << purpose;
    ASN1_OBJECT_free(obj);
  };
  for (const std::string& p : trust) add(p, true);
  for (const std::string& p : reject) add(p, false);
  return pemOf([&](BIO* b) { return PEM_write_bio_X509_AUX(b, x.get()); });
}

// The certificate as a CERTIFICATE block encrypted with pass ("Proc-Type: 4,ENCRYPTED").
std::string encryptedBlock(const std::string& name, const std::string& pass) {
  X509Ptr x = cert(name);
  return pemOf([&](BIO* b) {
    return PEM_ASN1_write_bio(reinterpret_cast<i2d_of_void*>(i2d_X509), PEM_STRING_X509, b, x.get(),
                              EVP_aes_128_cbc(),
                              reinterpret_cast<const unsigned char*>(pass.data()),
                              static_cast<int>(pass.size()), nullptr, nullptr);
  });
}

// The name OpenSSL looks a certificate's subject up by in a hashed directory.
std::string hashName(const std::string& name, int k = 0) {
  char out[32];
  snprintf(out, sizeof out, "%08lx.%d",
           X509_NAME_hash_ex(X509_get_subject_name(cert(name).get()), nullptr, nullptr, nullptr),
           k);
  return out;
}

class Scratch : public ScratchDirTest {
 protected:
  std::string path(const std::string& rel) { return dir_ / rel; }
  EnvLookup env(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
};

using ReadTrustFileTest = Scratch;

TEST_F(ReadTrustFileTest, RegularFilesOnlyWithinTheBound) {
  put("ok.pem", "text");
  put("big", std::string(1000, 'x'));
  put("edge", std::string(999, 'x'));
  fs::create_directory(path("dir"));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);  // no writer: opening it for reading blocks
  fs::create_symlink("/dev/zero", path("zero"));     // reading it never ends
  fs::create_symlink("fifo", path("to-fifo"));
  struct {
    std::string name, want;
  } cases[] = {
      {"ok.pem", "text"},
      {"edge", std::string(999, 'x')},
      {"big", "error: larger than 999 bytes"},
      {"missing", "error: No such file or directory"},
      {"dir", "error: not a regular file"},
      {"fifo", "error: not a regular file"},
      {"to-fifo", "error: not a regular file"},
      {"zero", "error: not a regular file"},
  };
  // In pieces, the same text or the same error.
  auto inPieces = [&](const std::string& name, size_t max) {
    std::string text;
    Status read = ReadTrustFileInPieces(
        path(name), [&](std::string_view piece) { text.append(piece); }, max);
    return read ? text : "error: " + read.error().message();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadTrustFile(path(c.name), 999);
    EXPECT_EQ(got ? *got : "error: " + got.error().message(), c.want);
    EXPECT_EQ(inPieces(c.name, 999), c.want);
  }
  EXPECT_EQ(ReadTrustFile(path("big")).has_value(), true);  // the default bound is megabytes
  std::string many(100000, 'x');
  for (size_t i = 0; i < many.size(); i += 7) many[i] = static_cast<char>('a' + i % 26);
  put("many", many);
  EXPECT_EQ(inPieces("many", kMaxTrustFile), many);
  EXPECT_EQ(inPieces("many", many.size() - 1), "error: larger than 99999 bytes");
}

using LoadTrustStoreTest = Scratch;

TEST_F(LoadTrustStoreTest, SourcesFromTheEnvironment) {
  put("bundle.crt", fixture("root"));
  put("hashed/" + hashName("root"), fixture("root"));
  put("hashed/README", "not a certificate");
  put("loose/b.crt", fixture("root"));
  put("loose/a.crt", fixture("other"));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directory(path("empty"));

  TrustStore s = LoadTrustStore(
      env({{"SSL_CERT_FILE", path("bundle.crt")},
           {"SSL_CERT_DIR", path("hashed") + "::" + path("loose") + ":" + path("empty")}}));
  EXPECT_EQ(s.bundle_file, path("bundle.crt"));
  EXPECT_EQ(s.hashed_dirs, std::vector<std::string>{path("hashed")});
  // Sorted, whatever order the directory lists them in.
  EXPECT_EQ(s.loose_files, (std::vector<std::string>{path("loose/a.crt"), path("loose/b.crt")}));
  EXPECT_TRUE(s.unusable.empty());

  // Named sources that cannot be used are noted; a FIFO is not waited on.
  s = LoadTrustStore(env({{"SSL_CERT_FILE", path("fifo")}, {"SSL_CERT_DIR", path("nowhere")}}));
  EXPECT_EQ(s.bundle_file, "");
  EXPECT_TRUE(s.hashed_dirs.empty());
  EXPECT_EQ(s.unusable,
            (std::vector<std::string>{
                "SSL_CERT_FILE \"" + path("fifo") + "\": not a regular file",
                "SSL_CERT_DIR entry \"" + path("nowhere") + "\": No such file or directory"}));
  s = LoadTrustStore(
      env({{"SSL_CERT_FILE", path("missing.crt")}, {"SSL_CERT_DIR", path("empty")}}));
  EXPECT_EQ(s.unusable, std::vector<std::string>{"SSL_CERT_FILE \"" + path("missing.crt") +
                                                 "\": No such file or directory"});

  // Empty is unset: the usual places, as on any system.
  TrustStore unset = LoadTrustStore(env({}));
  s = LoadTrustStore(env({{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}}));
  EXPECT_EQ(s.bundle_file, unset.bundle_file);
  EXPECT_EQ(s.hashed_dirs, unset.hashed_dirs);
  EXPECT_EQ(s.loose_files, unset.loose_files);
}

TEST(ReadPemCertificatesTest, EachBlockOnItsOwn) {
  std::string root = fixture("root"), other = fixture("other");
  std::string broken = root;
  broken[broken.size() / 2] = '!';
  std::string trusted = "-----BEGIN TRUSTED CERTIFICATE-----" +
                        root.substr(27, root.find("-----END") - 27) +
                        "-----END TRUSTED CERTIFICATE-----\n";
  std::string rejected = trustedBlock("root", {}, {"serverAuth"});
  // The same bytes, trust settings and all, under the plain label.
  std::string relabelled = rejected;
  for (size_t at; (at = relabelled.find("TRUSTED ")) != std::string::npos;) {
    relabelled.erase(at, 8);
  }
  struct {
    std::string name, text;
    size_t want, trusted, rejecting;  // all blocks read, those TRUSTED, those rejecting TLS
  } cases[] = {
      {"two", root + other, 2, 0, 0},
      {"a broken block between", root + broken + other, 2, 0, 0},
      {"a README quoting the first line",
       "Paste your CA as\n-----BEGIN CERTIFICATE-----\n...\n" + other, 1, 0, 0},
      {"text and a key around",
       "subject=x\n" + root + "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", 1,
       0, 0},
      {"cut short", root.substr(0, root.size() - 30), 0, 0, 0},
      {"no newline at the end", other.substr(0, other.size() - 1), 1, 0, 0},
      {"an OpenSSL trusted certificate without settings", trusted, 1, 1, 0},
      {"one that rejects serverAuth", rejected, 1, 1, 1},
      {"trusted blocks among plain ones, one for email only",
       root + rejected + other + trustedBlock("other", {"emailProtection"}, {}) +
           trustedBlock("other", {"serverAuth"}, {}),
       5, 3, 2},
      {"a trusted block that begins no line", "x" + rejected + other, 1, 0, 0},
      {"a trusted block cut short", rejected.substr(0, rejected.size() - 30) + "\n" + other, 1, 0,
       0},
      {"trust settings under the plain label are not read", relabelled, 1, 0, 0},
      {"empty", "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<X509Ptr> all = ReadPemCertificates(c.text);
    EXPECT_EQ(all.size(), c.want);
    EXPECT_EQ(ReadPemCertificates(c.text, PemBlocks::kTrusted).size(), c.trusted);
    EXPECT_EQ(ReadPemCertificates(c.text, PemBlocks::kPlain).size(), c.want - c.trusted);
    size_t rejecting = 0;
    for (const X509Ptr& x : all) {
      rejecting += X509_check_trust(x.get(), X509_TRUST_SSL_SERVER, 0) == X509_TRUST_REJECTED;
    }
    EXPECT_EQ(rejecting, c.rejecting);
  }
}

// OpenSSL's default pass-phrase callback asks the terminal, or without one standard input,
// prompting on standard error. In a process without a terminal and with the pass phrase on
// standard input, the block is still passed over, and nothing is written.
TEST(ReadPemCertificatesTest, AnEncryptedBlockIsPassedOverWithoutAsking) {
  const std::string text = encryptedBlock("other", "kestrel") + fixture("root");
  ASSERT_NE(text.find("Proc-Type: 4,ENCRYPTED"), std::string::npos);
  for (PemBlocks which : {PemBlocks::kAll, PemBlocks::kPlain}) {
    EXPECT_EXIT(
        {
          int fds[2];
          if (setsid() < 0 || pipe(fds) != 0 || write(fds[1], "kestrel\n", 8) != 8 ||
              dup2(fds[0], 0) < 0) {
            _exit(99);
          }
          close(fds[1]);
          _exit(static_cast<int>(ReadPemCertificates(text, which).size()));
        },
        ::testing::ExitedWithCode(1), "^$");
  }
}

// Verifies the leaf as a TLS handshake would, the chain the server sends being the leaf and
// the given certificates. "ok" or the verification error.
struct Outcome {
  std::string result;
};
Outcome verify(CertTrust& trust, const std::vector<std::string>& sent,
               const std::string& leaf_name = "leaf") {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);  // as libcurl sets it
  if (!trust.Install(ctx)) {
    SSL_CTX_free(ctx);
    return {"not installed"};
  }
  X509Ptr leaf = cert(leaf_name);
  STACK_OF(X509)* chain = sk_X509_new_null();
  std::vector<X509Ptr> held;
  for (const auto& name : sent) {
    held.push_back(cert(name));
    sk_X509_push(chain, held.back().get());
  }
  X509_STORE_CTX* x = X509_STORE_CTX_new();
  X509_STORE_CTX_init(x, store, leaf.get(), chain);
  X509_STORE_CTX_set_default(x, "ssl_server");
  // The fixtures are valid from December 2026 for a hundred years: judged at a fixed time,
  // whatever the clock of the machine says.
  X509_STORE_CTX_set_time(x, 0, 1893456000);  // 2030-01-01
  int ok = trust.Verify(x);
  Outcome out{ok > 0 ? "ok" : X509_verify_cert_error_string(X509_STORE_CTX_get_error(x))};
  // What a refusal is reported with where libcurl loses OpenSSL's reason.
  if (ok <= 0) {
    EXPECT_EQ(trust.VerifyError(), out.result);
  }
  if (ok > 0) {
    // The chain handed back is the verified one: past the leaf, up to a certificate of the
    // store (with partial chains any of them is an anchor).
    STACK_OF(X509)* got = X509_STORE_CTX_get0_chain(x);
    int n = sk_X509_num(got);
    EXPECT_GE(n, 1);
    bool anchored = false;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; n >= 1 && i < sk_X509_OBJECT_num(objects); ++i) {
      X509* held_cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
      anchored = anchored || (held_cert && X509_cmp(held_cert, sk_X509_value(got, n - 1)) == 0);
    }
    EXPECT_TRUE(anchored);
  }
  X509_STORE_CTX_free(x);
  sk_X509_free(chain);
  SSL_CTX_free(ctx);
  return out;
}

using CertTrustTest = Scratch;

TEST_F(CertTrustTest, TrustedAsIfAllWereLoaded) {
  const std::string root = fixture("root"), other = fixture("other"), twin = fixture("twin");
  const std::string inter = fixture("inter");
  const std::string denied = "unable to get local issuer certificate";
  put("root-hashed/" + hashName("root"), root);
  put("other-hashed/" + hashName("other"), other);
  put("wrong-link/" + hashName("root"), other);  // named for the root, holding another CA
  put("twin-hashed/" + hashName("root"), twin);  // the root's subject, another key
  put("loose/README", "-----BEGIN CERTIFICATE-----\nquoted\n");
  put("loose/broken.crt", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  put("loose/root.crt", root);
  ASSERT_EQ(mkfifo(path("loose/fifo").c_str(), 0600), 0);
  put("bundle-root.crt", other + root);
  put("bundle-other.crt", other);
  put("bundle-inter.crt", inter);
  // Trust settings written in the bundle, in loose files and in a hashed directory.
  const std::string rejected = trustedBlock("root", {}, {"serverAuth"});
  put("bundle-rejected.crt", other + rejected);
  put("bundle-email.crt", trustedBlock("root", {"emailProtection"}, {}));
  put("bundle-inter-rejected.crt", trustedBlock("inter", {}, {"serverAuth"}));
  put("bundle-trusted.crt", trustedBlock("root", {"serverAuth"}, {}));
  put("bundle-twin-trusted.crt", trustedBlock("twin", {"serverAuth"}, {}));
  // Its first line split between two reads of the file, and its last line without an end.
  put("bundle-rejected-split.crt",
      std::string(16384 - 20 - other.size() - 1, '#') + "\n" + other + rejected);
  put("bundle-rejected-unended.crt", other + rejected.substr(0, rejected.size() - 1));
  put("loose-rejected/root.crt", rejected);
  put("rejected-hashed/" + hashName("root"), rejected);
  const std::string rejected_error = "certificate rejected";
  // Copies of one root, the same subject and key: restricted in one way each, and plain.
  const std::string copies[][2] = {
      {"constrained", "permitted subtree violation"},
      {"pathlen0", "path length constraint exceeded"},
      {"nocertsign", "invalid CA certificate"},
      {"notca", "invalid CA certificate"},
      {"expired", "certificate has expired"},
      // Its subject in upper case, with more blanks, as a PrintableString: OpenSSL takes it
      // for the same name.
      {"respelled", "permitted subtree violation"},
  };
  put("copy-hashed/" + hashName("copy-root"), fixture("copy-root"));
  put("bundle-copy-plain.crt", fixture("other") + fixture("copy-root"));
  for (const auto& [kind, error] : copies) {
    put("bundle-copy-" + kind + ".crt", fixture("other") + fixture("copy-root-" + kind));
    put("copy-" + kind + "-hashed/" + hashName("copy-root"), fixture("copy-root-" + kind));
  }
  // A distrust that OpenSSL's reader finds: after a byte-order mark, glued to a line of 254
  // bytes, or in a bundle past the bound for files read whole.
  put("bundle-bom.crt", "\xEF\xBB\xBF" + rejected + other);
  put("bundle-glued.crt", other + std::string(254, '#') + rejected);
  put("bundle-glued-twice.crt", other + std::string(508, '#') + rejected);
  put("bundle-large.crt", rejected + std::string(kMaxTrustFile, '#') + "\n" + other);
  // Not a distrust to OpenSSL either: the BEGIN line is cut by a piece boundary.
  put("bundle-cut-begin.crt", other + std::string(250, '#') + rejected + root);
  struct {
    std::string name, bundle;
    std::vector<std::string> dirs, sent;
    std::string want;
    std::string leaf = "leaf";
  } cases[] = {
      // The server sends its intermediate and the root is in a hashed directory: the bundle
      // is never read, though OpenSSL first asks the store for the intermediate.
      {"root in the hashed directory", "bundle-other.crt", {"root-hashed"}, {"inter"}, "ok"},
      {"hashed directory only", "", {"root-hashed"}, {"inter"}, "ok"},
      {"root only in the bundle, a hashed directory beside it",
       "bundle-root.crt",
       {"other-hashed"},
       {"inter"},
       "ok"},
      {"bundle only", "bundle-root.crt", {}, {"inter"}, "ok"},
      {"a link named for the root holding another CA", "", {"wrong-link"}, {"inter"}, denied},
      {"the same, the root in the bundle", "bundle-root.crt", {"wrong-link"}, {"inter"}, "ok"},
      {"a twin of the root linked", "", {"twin-hashed"}, {"inter"}, denied},
      {"the same, the root in the bundle", "bundle-root.crt", {"twin-hashed"}, {"inter"}, "ok"},
      {"loose files, bad ones passed over", "", {"loose"}, {"inter"}, "ok"},
      {"loose files and a bundle: both trusted", "bundle-root.crt", {"loose"}, {"inter"}, "ok"},
      {"the intermediate not sent", "bundle-root.crt", {"root-hashed"}, {}, denied},
      {"the intermediate not sent, but in the bundle",
       "bundle-inter.crt",
       {"root-hashed"},
       {},
       "ok"},
      {"nothing trusted", "", {}, {"inter"}, denied},
      {"only other CAs", "bundle-other.crt", {"other-hashed"}, {"inter"}, denied},
      // A distrust in the bundle or a loose file holds whatever the directories hold.
      {"the root rejected for serverAuth in the bundle, plain in a hashed directory",
       "bundle-rejected.crt",
       {"root-hashed"},
       {"inter"},
       rejected_error},
      {"the same, the rejecting block's first line split between two reads",
       "bundle-rejected-split.crt",
       {"root-hashed"},
       {"inter"},
       rejected_error},
      {"the same, the rejecting block ending the file without a line feed",
       "bundle-rejected-unended.crt",
       {"root-hashed"},
       {"inter"},
       rejected_error},
      {"the same, trusted for email only",
       "bundle-email.crt",
       {"root-hashed"},
       {"inter"},
       rejected_error},
      {"the intermediate the server sends rejected in the bundle",
       "bundle-inter-rejected.crt",
       {"root-hashed"},
       {"inter"},
       rejected_error},
      {"the root rejected in a loose file, plain in a hashed directory",
       "",
       {"root-hashed", "loose-rejected"},
       {"inter"},
       rejected_error},
      {"the root rejected in a loose file, plain in the bundle",
       "bundle-root.crt",
       {"loose-rejected"},
       {"inter"},
       rejected_error},
      // A distrust in a hashed directory holds over a plain copy in the bundle.
      {"the root rejected in a hashed directory, plain in the bundle",
       "bundle-root.crt",
       {"rejected-hashed"},
       {"inter"},
       rejected_error},
      // The bundle's word first, as OpenSSL's, for a trust as for a distrust.
      {"the root trusted for serverAuth in the bundle, rejected in a hashed directory",
       "bundle-trusted.crt",
       {"rejected-hashed"},
       {"inter"},
       "ok"},
      // The bundle's certificates of a subject hide the directories', as in OpenSSL.
      {"a twin of the root trusted in the bundle, the root in a hashed directory",
       "bundle-twin-trusted.crt",
       {"root-hashed"},
       {"inter"},
       denied},
      {"a twin of the root in a first directory, the root in a second",
       "",
       {"twin-hashed", "root-hashed"},
       {"inter"},
       denied},
      {"the root in a first directory, a twin in a second",
       "",
       {"root-hashed", "twin-hashed"},
       {"inter"},
       "ok"},
      {"a distrust after a byte-order mark",
       "bundle-bom.crt",
       {"root-hashed"},
       {"inter"},
       rejected_error},
      {"a distrust glued to a 254-byte line",
       "bundle-glued.crt",
       {"root-hashed"},
       {"inter"},
       rejected_error},
      {"a distrust glued to a 508-byte line",
       "bundle-glued-twice.crt",
       {"root-hashed"},
       {"inter"},
       rejected_error},
      {"a distrust in a bundle past the bound",
       "bundle-large.crt",
       {"root-hashed"},
       {"inter"},
       rejected_error},
      {"a BEGIN line cut by a piece boundary is no block",
       "bundle-cut-begin.crt",
       {"root-hashed"},
       {"inter"},
       "ok"},
      {"the plain copy of the root in the bundle, beside a directory",
       "bundle-other.crt",
       {"copy-hashed"},
       {"copy-inter"},
       "ok",
       "copy-leaf"},
      // With another CA (a proxy's, asked for first below) before it, and again among the
      // hash links.
      {"the plain copy of the root in the bundle and in a directory",
       "bundle-copy-plain.crt",
       {"copy-hashed"},
       {"copy-inter"},
       "ok",
       "copy-leaf"},
  };
  std::vector<std::remove_reference_t<decltype(cases[0])>> all(std::begin(cases), std::end(cases));
  // A restricted copy binds where OpenSSL's order puts it first: in the bundle before a
  // directory's plain copy, in a first directory before a second's.
  for (const auto& [kind, error] : copies) {
    all.push_back({"a copy of the root, " + kind + ", in the bundle, the plain copy in a directory",
                   "bundle-copy-" + kind + ".crt",
                   {"copy-hashed"},
                   {"copy-inter"},
                   error,
                   "copy-leaf"});
    all.push_back(
        {"a copy of the root, " + kind + ", in a first directory, the plain copy in a second",
         "",
         {"copy-" + kind + "-hashed", "copy-hashed"},
         {"copy-inter"},
         error,
         "copy-leaf"});
    all.push_back({"the plain copy in a first directory, one " + kind + " in a second",
                   "",
                   {"copy-hashed", "copy-" + kind + "-hashed"},
                   {"copy-inter"},
                   "ok",
                   "copy-leaf"});
  }
  for (const auto& c : all) {
    SCOPED_TRACE(c.name);
    TrustStore sources;
    if (!c.bundle.empty()) sources.bundle_file = path(c.bundle);
    for (const auto& d : c.dirs) {
      TrustStore found =
          LoadTrustStore(env({{"SSL_CERT_FILE", "/nonexistent"}, {"SSL_CERT_DIR", path(d)}}));
      sources.hashed_dirs.insert(sources.hashed_dirs.end(), found.hashed_dirs.begin(),
                                 found.hashed_dirs.end());
      sources.loose_files.insert(sources.loose_files.end(), found.loose_files.begin(),
                                 found.loose_files.end());
    }
    CertTrust trust(sources);
    EXPECT_EQ(verify(trust, c.sent, c.leaf).result, c.want);
    // The same after earlier connections of the run asked for other subjects and for these
    // (a proxy's, say, that leaves out its intermediate, or a first host whose CA is only in
    // the bundle).
    for (const char* earlier : {"root", "other", "copy-root", "twin"}) {
      CertTrust warmed(sources);
      verify(warmed, {}, earlier);
      verify(warmed, {}, c.leaf);
      EXPECT_EQ(verify(warmed, c.sent, c.leaf).result, c.want) << "after " << earlier;
    }
  }
}

// A TRUSTED CERTIFICATE block that cannot be read, or cannot be told apart from the blocks
// around it, fails every connection, naming the file: what it was written to reject is
// unknown. In the bundle, in a loose file and in a hash link alike.
TEST_F(CertTrustTest, ABrokenTrustedBlockFailsClosed) {
  const std::string root = fixture("root"), other = fixture("other");
  const std::string rejected = trustedBlock("root", {}, {"serverAuth"});
  const size_t body = rejected.find('\n') + 1, end = rejected.find("-----END");
  std::string blank = rejected;
  blank.insert(body + 64, "\n");
  std::string nul = rejected;
  nul[body + 10] = '\0';
  struct {
    std::string name, text, want;
  } cases[] = {
      {"no END line", other + rejected.substr(0, end),
       "a TRUSTED CERTIFICATE block without its END line at line 12"},
      {"another block's END line", other + rejected.substr(0, end) + "-----END CERTIFICATE-----\n",
       "a TRUSTED CERTIFICATE block whose END line does not match at line 12"},
      {"its trust settings cut short",
       other + rejected.substr(0, end - 10) + "\n" + rejected.substr(end),
       "a TRUSTED CERTIFICATE block that does not parse at line 12"},
      {"a blank line inside", other + blank,
       "a TRUSTED CERTIFICATE block that does not parse at line 12"},
      {"encrypted",
       "-----BEGIN TRUSTED CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\n" +
           rejected.substr(body),
       "a TRUSTED CERTIFICATE block that does not parse at line 1"},
      {"a NUL byte inside", nul, "a NUL byte in the TRUSTED CERTIFICATE block at line 1"},
      {"another block begins inside it", rejected.substr(0, end) + root,
       "a block begins at line 11 inside the TRUSTED CERTIFICATE block at line 1"},
      {"it begins inside a block without its END line",
       root.substr(0, root.find("-----END")) + rejected,
       "a TRUSTED CERTIFICATE block at line 11 begins inside the block at line 1"},
  };
  put("hashed/" + hashName("root"), root);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("bundle.crt", c.text);
    put("loose/ca.crt", c.text);
    put("links/" + hashName("root"), c.text);
    struct {
      std::string where, path;
      TrustStore sources;
    } layouts[] = {
        {"bundle", path("bundle.crt"), {path("bundle.crt"), {path("hashed")}, {}, {}}},
        {"loose file", path("loose/ca.crt"), {"", {path("hashed")}, {path("loose/ca.crt")}, {}}},
        {"hash link",
         path("links/" + hashName("root")),
         {"", {path("links"), path("hashed")}, {}, {}}},
    };
    for (const auto& l : layouts) {
      SCOPED_TRACE(l.where);
      CertTrust trust(l.sources);
      EXPECT_NE(verify(trust, {"inter"}).result, "ok");
      EXPECT_EQ(trust.Failure(), "\"" + l.path + "\": " + c.want);
      EXPECT_NE(verify(trust, {"inter"}).result, "ok") << "a second connection";
    }
  }
  // A broken plain block is passed over, as before.
  put("bundle.crt", root.substr(0, root.find("-----END")) + other);
  CertTrust plain({path("bundle.crt"), {}, {}, {}});
  EXPECT_EQ(verify(plain, {"inter"}).result, "unable to get local issuer certificate");
  EXPECT_EQ(plain.Failure(), "");
}

// The bundle is searched whole but parsed only where a chain asks: the blocks of the subjects
// looked up, each once.
TEST_F(CertTrustTest, OnlyTheBlocksOfTheSubjectsAskedForAreParsed) {
  put("bundle.crt", fixture("other") + fixture("copy-root") + fixture("copy-inter") +
                        fixture("twin") + fixture("root"));
  put("hashed/" + hashName("root"), fixture("root"));
  CertTrust trust({path("bundle.crt"), {path("hashed")}, {}, {}});
  EXPECT_EQ(verify(trust, {"inter"}).result, "ok");
  // The root and its twin share a subject; the hash link is the bundle's root again.
  EXPECT_EQ(trust.parsed(), 2u);
  EXPECT_EQ(verify(trust, {"inter"}).result, "ok");
  EXPECT_EQ(trust.parsed(), 2u);
}

TEST_F(CertTrustTest, ReadOnceAndNamedWhenVerificationFails) {
  put("hashed/" + hashName("other"), fixture("other"));
  put("bundle.crt", fixture("root"));
  TrustStore sources = LoadTrustStore(
      env({{"SSL_CERT_FILE", path("bundle.crt")}, {"SSL_CERT_DIR", path("hashed")}}));
  CertTrust trust(sources);
  EXPECT_EQ(verify(trust, {"inter"}).result, "ok");
  // Gone now, yet still trusted: what was read is kept for the next connection (a redirect).
  fs::remove(path("bundle.crt"));
  EXPECT_EQ(verify(trust, {"inter"}).result, "ok");
  EXPECT_EQ(trust.FailureNote(), "");

  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  sources =
      LoadTrustStore(env({{"SSL_CERT_FILE", path("fifo")}, {"SSL_CERT_DIR", path("hashed")}}));
  CertTrust unreadable(sources);
  EXPECT_EQ(unreadable.FailureNote(), "");  // nothing has failed yet
  EXPECT_EQ(verify(unreadable, {"inter"}).result, "unable to get local issuer certificate");
  EXPECT_EQ(unreadable.FailureNote(),
            " (could not use SSL_CERT_FILE \"" + path("fifo") + "\": not a regular file)");
}

}  // namespace
}  // namespace platform
