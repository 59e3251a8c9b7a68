#include "platform/tls/certlookup.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/text.hpp"
#include "platform/tls/subjectkey.hpp"

namespace platform {
namespace {

std::string label(const std::string& path) { return Quote(path, kMaxQuotedName); }

// OpenSSL asks this for a certificate by subject when its store holds none: the subject's
// certificates are put in the store, and the first is the answer.
int getBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                 X509_OBJECT* ret) {
  if (type != X509_LU_X509) return 0;
  auto* trust = static_cast<CertTrust*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (!trust || !store) return 0;
  const std::vector<X509*>* certs = trust->CertsFor(name);
  if (!certs || certs->empty()) return 0;
  for (X509* x : *certs) X509_STORE_add_cert(store, x);
  ERR_clear_error();
  // The caller takes its own reference to what is handed back; the one that set1 takes is
  // given back at once (the store and this trust keep theirs).
  X509* first = certs->front();
  if (!X509_OBJECT_set1_X509(ret, first)) return 0;
  X509_free(first);
  return 1;
}

X509_LOOKUP_METHOD* lookupMethod() {
  static X509_LOOKUP_METHOD* method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("kestrel trust store");
    if (m) X509_LOOKUP_meth_set_get_by_subject(m, getBySubject);
    return m;
  }();
  return method;
}

int verifyCallback(X509_STORE_CTX* ctx, void* trust) {
  return static_cast<CertTrust*>(trust)->Verify(ctx);
}

bool sameSubject(X509* x, const X509_NAME* subject) {
  return x && X509_NAME_cmp(X509_get_subject_name(x), subject) == 0;
}

}  // namespace

CertTrust::CertTrust(TrustStore sources)
    : sources_(std::move(sources)), unusable_(sources_.unusable) {}

CertTrust::~CertTrust() {
  for (Subject& s : subjects_) X509_NAME_free(s.name);
}

void CertTrust::fail(const std::string& path, const std::string& why) {
  if (failure_.empty()) failure_ = label(path) + ": " + why;
}

X509* CertTrust::parse(std::string_view block, bool trusted) {
  std::string der = DerOfPemBlock(block);
  ERR_clear_error();
  if (der.empty()) return nullptr;
  std::string key = (trusted ? "T" : "P") + der;
  if (auto it = blocks_.find(key); it != blocks_.end()) return it->second.get();
  ++parsed_;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  long n = static_cast<long>(der.size());
  X509* x = trusted ? d2i_X509_AUX(nullptr, &p, n) : d2i_X509(nullptr, &p, n);
  ERR_clear_error();
  if (!x) return nullptr;
  return (blocks_[key] = X509Ptr(x)).get();
}

void CertTrust::indexFiles() {
  if (indexed_) return;
  indexed_ = true;
  std::vector<std::string> files = sources_.loose_files;
  if (!sources_.bundle_file.empty()) files.insert(files.begin(), sources_.bundle_file);
  for (const std::string& f : files) {
    // One that has gone, or is no regular file (a FIFO, a device), holds no certificates.
    struct stat st;
    if (stat(f.c_str(), &st) != 0) {
      unusable_.push_back(label(f) + ": " + std::strerror(errno));
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      unusable_.push_back(label(f) + ": not a regular file");
      continue;
    }
    bool unreadable = false;
    if (Status ok = indexFile(f, files_.size(), &unreadable); !ok) {
      // The trust settings it may hold are unknown: nothing is trusted.
      fail(f, ok.error().message());
      return;
    }
    files_.push_back(f);
  }
}

Status CertTrust::indexFile(const std::string& path, size_t index, bool* unreadable) {
  return ScanTrustFile(
      path, [&](PemBlock& b) { return indexBlock(b, index); }, unreadable);
}

Status CertTrust::indexBlock(PemBlock& b, size_t index) {
  if (b.trusted) {
    X509* x = parse(b.text, true);
    if (!x) {
      return Fail("a TRUSTED CERTIFICATE block that does not parse at line " +
                  std::to_string(b.line));
    }
    blocks_in_files_.push_back(
        {index, b.offset, b.length, SubjectKey(X509_get_subject_name(x)), x, true});
    return {};
  }
  uint64_t key = 0;
  if (!BlockSubjectKey(std::string_view(b.text).substr(b.first), &key)) {
    X509* x = b.whole ? parse(b.text, false) : nullptr;
    if (!x) return {};  // passed over: it cannot be read
    key = SubjectKey(X509_get_subject_name(x));
  }
  blocks_in_files_.push_back({index, b.offset, b.length, key, nullptr});
  return {};
}

CertTrust::Subject* CertTrust::asked(const X509_NAME* subject) {
  for (Subject& s : subjects_) {
    if (X509_NAME_cmp(s.name, subject) == 0) return &s;
  }
  return nullptr;
}

const std::vector<X509*>* CertTrust::CertsFor(const X509_NAME* subject) {
  if (const Subject* s = asked(subject)) return failure_.empty() ? &s->certs : nullptr;
  indexFiles();
  if (!failure_.empty()) return nullptr;
  std::vector<X509*> found;   // OpenSSL's candidates, in its order
  std::vector<X509*> trusts;  // the TRUSTED copies, the files' first
  for (const X509Ptr& d : distrusted_) {
    if (sameSubject(d.get(), subject)) trusts.push_back(d.get());
  }
  if (!fromFiles(subject, found, trusts) || !fromHashedDirs(subject, found, trusts)) {
    return nullptr;
  }
  subjects_.push_back(remember(subject, found, std::move(trusts)));
  ERR_clear_error();
  return &subjects_.back().certs;
}

bool CertTrust::fromFiles(const X509_NAME* subject, std::vector<X509*>& found,
                          std::vector<X509*>& trusts) {
  // Names that X509_NAME_cmp takes for one share their key; a key of 0 matches any.
  uint64_t key = SubjectKey(subject);
  for (Indexed& e : blocks_in_files_) {
    if (e.key != key && e.key != 0 && key != 0) continue;
    if (!e.cert) {
      auto text = ReadTrustFileRange(files_[e.file], e.offset, e.length);
      if (!text) {
        fail(files_[e.file], text.error().message());
        return false;
      }
      e.cert = parse(*text, false);
      if (!e.cert) continue;
    }
    if (!sameSubject(e.cert, subject)) continue;
    found.push_back(e.cert);
    if (e.trusted) trusts.push_back(e.cert);
  }
  return true;
}

bool CertTrust::fromHashedDirs(const X509_NAME* subject, std::vector<X509*>& found,
                               std::vector<X509*>& trusts) {
  int ok = 0;
  unsigned long hash = X509_NAME_hash_ex(subject, nullptr, nullptr, &ok);
  if (!ok) return false;
  bool have = !found.empty();
  for (const std::string& dir : sources_.hashed_dirs) {
    bool here = false;
    // OpenSSL's names: the hash in eight hex digits, then .0, .1, ... for subjects that
    // share it, up to the first number that is missing.
    for (int k = 0;; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "/%08lx.%d", hash, k);
      std::string path = dir + name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) break;
      std::vector<X509*> got;
      bool unreadable = false;
      Status read = fromHashLink(path, subject, got, trusts, &unreadable);
      if (!read && !unreadable) {
        fail(path, read.error().message());
        return false;
      }
      if (!read) {
        // A link that cannot be read does not hide the next one.
        unusable_.push_back(label(path) + ": " + read.error().message());
        continue;
      }
      here = here || !got.empty();
      if (!have) found.insert(found.end(), got.begin(), got.end());
    }
    have = have || here;
  }
  return true;
}

Status CertTrust::fromHashLink(const std::string& path, const X509_NAME* subject,
                               std::vector<X509*>& got, std::vector<X509*>& trusts,
                               bool* unreadable) {
  return ScanTrustFile(
      path,
      [&](PemBlock& b) -> Status {
        X509* x = b.whole ? parse(b.text, b.trusted) : nullptr;
        if (!x && b.trusted) {
          return Fail("a TRUSTED CERTIFICATE block that does not parse at line " +
                      std::to_string(b.line));
        }
        if (sameSubject(x, subject)) {
          got.push_back(x);
          if (b.trusted) trusts.push_back(x);
        }
        return {};
      },
      unreadable);
}

CertTrust::Subject CertTrust::remember(const X509_NAME* subject, const std::vector<X509*>& found,
                                       std::vector<X509*> trusts) const {
  Subject s{X509_NAME_dup(subject), {}, std::move(trusts)};
  for (X509* x : found) {
    X509* use = x;
    for (X509* t : s.trusted) {
      if (X509_cmp(t, x) == 0) {
        use = t;
        break;
      }
    }
    bool dup = false;
    for (X509* y : s.certs) dup = dup || X509_cmp(y, use) == 0;
    if (!dup) s.certs.push_back(use);
  }
  return s;
}

X509* CertTrust::TrustedCopyOf(X509* x) {
  if (!CertsFor(X509_get_subject_name(x))) return nullptr;
  const Subject* s = asked(X509_get_subject_name(x));
  for (X509* t : s ? s->trusted : std::vector<X509*>{}) {
    if (X509_cmp(t, x) == 0) return t;
  }
  return nullptr;
}

void CertTrust::Distrust(X509* x) {
  for (const X509Ptr& d : distrusted_) {
    if (X509_cmp(d.get(), x) == 0) return;
  }
  X509_up_ref(x);
  distrusted_.emplace_back(x);
  // A subject asked for before takes it as one asked for now would.
  if (Subject* s = asked(X509_get_subject_name(x))) {
    s->trusted.insert(s->trusted.begin(), x);
    for (X509*& c : s->certs) {
      if (X509_cmp(c, x) == 0) c = x;
    }
  }
}

bool CertTrust::Install(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (!store) return false;
  indexFiles();
  if (!failure_.empty()) return false;
  X509_LOOKUP* lookup = lookupMethod() ? X509_STORE_add_lookup(store, lookupMethod()) : nullptr;
  if (!lookup || !X509_LOOKUP_set_method_data(lookup, this)) return false;
  ERR_clear_error();
  SSL_CTX_set_cert_verify_callback(ctx, verifyCallback, this);
  return true;
}

int CertTrust::Verify(X509_STORE_CTX* ctx) {
  int ok = X509_verify_cert(ctx);
  if (!failure_.empty()) {
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_UNSPECIFIED);
    ok = 0;
  }
  if (ok <= 0) {
    verify_failed_ = true;
    verify_error_ = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
  }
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
