#include "platform/certlookup.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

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

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kTrustedBegin = "-----BEGIN TRUSTED CERTIFICATE-----";

// The first place at or after from where a line of text begins with marker; npos if none.
// (memmem skips ahead over the base64 in between.)
size_t blockAt(std::string_view text, size_t from, std::string_view marker) {
  while (from < text.size()) {
    const void* hit = memmem(text.data() + from, text.size() - from, marker.data(), marker.size());
    if (!hit) break;
    size_t at = static_cast<const char*>(hit) - text.data();
    if (at == 0 || text[at - 1] == '\n') return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

// Trust files are never decrypted: OpenSSL's default callback would ask for a pass phrase
// on the terminal, or on standard input and error. An encrypted block is passed over like
// any other that cannot be read.
int refusePassPhrase(char*, int, int, void*) { return -1; }

// The TRUSTED CERTIFICATE blocks of a trust file, each from its first line up to the next
// line that begins a block. The file is searched as it is read, through a small buffer: the
// system bundle is searched at every check, and seldom holds one.
Result<std::string> trustedBlocksOf(const std::string& path) {
  std::string blocks;
  bool inside = false;  // in a TRUSTED block that runs on
  // Whole lines, the first beginning a line of the file.
  auto search = [&](std::string_view lines) {
    size_t from = 0, next;
    for (;;) {
      if (inside) {
        next = blockAt(lines, from, kBegin);
      } else {
        if ((from = blockAt(lines, from, kTrustedBegin)) == std::string_view::npos) return;
        inside = true;
        next = blockAt(lines, from + 1, kBegin);
      }
      blocks.append(lines.substr(from, next == std::string_view::npos ? next : next - from));
      if (next == std::string_view::npos) return;
      inside = false;
      from = next;
    }
  };
  std::string carried;  // the start of a line that runs on into the next piece
  Status read = ReadTrustFileInPieces(path, [&](std::string_view piece) {
    size_t last = piece.rfind('\n');
    if (last == std::string_view::npos) {
      carried.append(piece);
      return;
    }
    if (!carried.empty()) {
      size_t first = piece.find('\n');
      search(carried.append(piece.substr(0, first + 1)));
      piece.remove_prefix(first + 1);
      last -= first + 1;
    }
    search(piece.substr(0, last + 1));
    carried.assign(piece.substr(last + 1));
  });
  if (!read) return Propagate(read);
  search(carried);
  return blocks;
}

unsigned long subjectHash(X509* x) {
  return X509_NAME_hash_ex(X509_get_subject_name(x), nullptr, nullptr, nullptr);
}

}  // namespace

std::vector<X509Ptr> ReadPemCertificates(std::string_view text, PemBlocks which) {
  std::vector<X509Ptr> certs;
  // A block begins a line and runs to the next line that begins another.
  std::string_view first = which == PemBlocks::kTrusted ? kTrustedBegin : kBegin;
  for (size_t at = blockAt(text, 0, first); at != std::string_view::npos;
       at = blockAt(text, at, first)) {
    size_t next = blockAt(text, at + 1, kBegin);
    std::string_view block = text.substr(at, next == std::string_view::npos ? next : next - at);
    at = next;
    bool trusted = block.starts_with(kTrustedBegin);
    if (which == PemBlocks::kPlain && trusted) continue;
    std::unique_ptr<BIO, BioDeleter> bio(
        BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
    if (!bio) continue;
    // The plain reader takes "CERTIFICATE" and "X509 CERTIFICATE"; the _AUX one "TRUSTED
    // CERTIFICATE" with its trust settings, as OpenSSL's own loading of a CA file does.
    X509* x = trusted ? PEM_read_bio_X509_AUX(bio.get(), nullptr, refusePassPhrase, nullptr)
                      : PEM_read_bio_X509(bio.get(), nullptr, refusePassPhrase, nullptr);
    if (x) certs.emplace_back(x);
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
    unusable_.push_back(Quote(path, kMaxQuotedName) + ": " + text.error().message());
  }
  return &certs;
}

void CertTrust::addHashed(X509_STORE* store, unsigned long hash) {
  if (!added_[store].insert(hash).second) return;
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
  for (const Cert& c : rest_) {
    if (c.hash == hash) X509_STORE_add_cert(store, c.x.get());
  }
  ERR_clear_error();
}

void CertTrust::readFiles() {
  if (files_read_) return;
  files_read_ = true;
  std::vector<std::string> files = sources_.loose_files;
  if (!sources_.bundle_file.empty()) files.insert(files.begin(), sources_.bundle_file);
  for (const std::string& f : files) {
    auto blocks = trustedBlocksOf(f);
    if (!blocks) {
      unusable_.push_back(Quote(f, kMaxQuotedName) + ": " + blocks.error().message());
      continue;
    }
    for (X509Ptr& x : ReadPemCertificates(*blocks, PemBlocks::kTrusted)) {
      trusted_.push_back({subjectHash(x.get()), std::move(x)});
    }
    readable_.push_back(f);
  }
}

void CertTrust::readRest() {
  if (rest_read_) return;
  rest_read_ = true;
  readFiles();
  for (const std::string& f : readable_) {
    auto text = ReadTrustFile(f);
    if (!text) {
      unusable_.push_back(Quote(f, kMaxQuotedName) + ": " + text.error().message());
      continue;
    }
    for (X509Ptr& x : ReadPemCertificates(*text, PemBlocks::kPlain)) {
      rest_.push_back({subjectHash(x.get()), std::move(x)});
    }
  }
}

bool CertTrust::Install(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (!store) return false;
  added_[store].clear();  // a new store, perhaps where a freed one was
  readFiles();
  for (const Cert& c : trusted_) X509_STORE_add_cert(store, c.x.get());
  if (!sources_.hashed_dirs.empty()) {
    // The store holds these subjects now, so OpenSSL will not ask for them: the rest of
    // what the sources have of them comes with them.
    for (const Cert& c : trusted_) addHashed(store, c.hash);
    X509_LOOKUP* lookup = lookupMethod() ? X509_STORE_add_lookup(store, lookupMethod()) : nullptr;
    if (!lookup || !X509_LOOKUP_set_method_data(lookup, this)) return false;
  } else {
    readRest();  // nothing can be looked up: all of it may be needed
    for (const Cert& c : rest_) X509_STORE_add_cert(store, c.x.get());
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
      // A second look, with the plain blocks known. The subjects this store has been given
      // get theirs now (after the directories' copies); the others come with their lookup.
      // A context verifies once, so a new one is made like the first (same store,
      // certificates, parameters, callback and TLS connection), and its outcome is handed
      // back to the first for the handshake.
      X509_STORE* store = X509_STORE_CTX_get0_store(ctx);
      for (const Cert& c : rest_) {
        if (added_[store].contains(c.hash)) X509_STORE_add_cert(store, c.x.get());
      }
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

}  // namespace platform
