#include "platform/certlookup.hpp"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/text.hpp"

namespace platform {
namespace {

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};

// OpenSSL's PEM reader reads a line in pieces of at most this many bytes, each of which may
// begin a block.
constexpr size_t kPiece = 254;
// A block held while it is read is not larger; a TRUSTED block that is fails closed, a plain
// one is passed over.
constexpr size_t kMaxBlock = 1u << 20;
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kTrustedName = "TRUSTED CERTIFICATE";

// A piece as OpenSSL compares it with a BEGIN or END line: up to a NUL (it measures what it
// read with strlen), without the blanks, control characters and bytes past ASCII at its end
// (the compatible reader strips what compares as at most ' ' as a signed char).
std::string_view compared(std::string_view piece) {
  if (const void* nul = memchr(piece.data(), '\0', piece.size())) {
    piece = piece.substr(0, static_cast<const char*>(nul) - piece.data());
  }
  while (!piece.empty() && static_cast<signed char>(piece.back()) <= ' ') piece.remove_suffix(1);
  return piece;
}

struct PemBlock {
  bool trusted;      // a TRUSTED CERTIFICATE block; else a plain certificate block
  uint64_t offset;   // of its BEGIN line
  size_t length;     // up to the end of its END line
  size_t line;       // of its BEGIN line, from 1
  size_t first;      // the length of its BEGIN piece
  std::string text;  // the whole block, or its first kMaxBlock bytes
  bool whole;        // text holds all of it
};

// PEM text framed as OpenSSL's reader frames it, handed in any pieces: a block begins at a
// piece whose line is "-----BEGIN NAME-----" (a UTF-8 byte-order mark passed over where a
// block may begin, at the start and after each END line) and ends at the next piece that
// begins "-----END ". Certificate blocks are handed to the callback with their text. A
// TRUSTED CERTIFICATE block that is not framed whole fails the text: one without a matching
// END line, one in which another block begins, one that begins inside another block.
class PemScanner {
 public:
  explicit PemScanner(std::function<Status(PemBlock&)> on_block) : on_block_(std::move(on_block)) {}

  Status Feed(std::string_view text) {
    while (!text.empty() && failure_.empty()) {
      size_t room = kPiece - carry_.size();
      const void* nl = memchr(text.data(), '\n', std::min(room, text.size()));
      size_t n = nl ? static_cast<const char*>(nl) - text.data() + 1 : std::min(room, text.size());
      if (!nl && n < room) {  // the piece runs on into the next text
        carry_.append(text.substr(0, n));
        return {};
      }
      if (carry_.empty()) {
        piece(text.substr(0, n));
      } else {
        carry_.append(text.substr(0, n));
        piece(carry_);
        carry_.clear();
      }
      text.remove_prefix(n);
    }
    return status();
  }

  Status Finish() {
    if (!carry_.empty() && failure_.empty()) piece(carry_);
    carry_.clear();
    if (failure_.empty() && open_ && block_.trusted) {
      failure_ =
          "a TRUSTED CERTIFICATE block without its END line at line " + std::to_string(block_.line);
    }
    open_ = false;
    return status();
  }

 private:
  Status status() const {
    if (failure_.empty()) return {};
    return Fail(failure_);
  }

  void piece(std::string_view p) {
    uint64_t at = offset_;
    offset_ += p.size();
    size_t line = line_;
    if (p.back() == '\n') ++line_;
    size_t skip = 0;
    if (may_begin_) {
      may_begin_ = false;
      if (p.size() > kBom.size() && p.starts_with(kBom)) skip = kBom.size();
    }
    std::string_view content = p.substr(skip);
    if (content.starts_with("-----BEGIN ")) {
      std::string_view c = compared(content);
      if (c.size() >= 16 && c.ends_with("-----")) {
        return begin(c.substr(11, c.size() - 16), at + skip, line, content);
      }
    }
    if (!open_) return;
    if (block_.text.size() + p.size() <= kMaxBlock) {
      block_.text.append(p);
    } else {
      block_.whole = false;
    }
    if (block_.trusted && memchr(p.data(), '\0', p.size())) {
      failure_ =
          "a NUL byte in the TRUSTED CERTIFICATE block at line " + std::to_string(block_.line);
      return;
    }
    if (!content.starts_with("-----END ")) return;
    open_ = false;
    may_begin_ = true;
    block_.length = static_cast<size_t>(offset_ - block_.offset);
    std::string_view c = compared(content);
    bool matches =
        c.size() == 14 + name_.size() && c.substr(9, name_.size()) == name_ && c.ends_with("-----");
    if (!matches) {
      if (block_.trusted) {
        failure_ = "a TRUSTED CERTIFICATE block whose END line does not match at line " +
                   std::to_string(block_.line);
      }
      return;
    }
    if (block_.trusted && !block_.whole) {
      failure_ =
          "a TRUSTED CERTIFICATE block larger than 1 MiB at line " + std::to_string(block_.line);
      return;
    }
    if (block_.certificate) {
      Status ok = on_block_(block_);
      if (!ok) failure_ = ok.error().message();
    }
  }

  void begin(std::string_view name, uint64_t at, size_t line, std::string_view content) {
    bool trusted = name == kTrustedName;
    if (open_ && (trusted || block_.trusted)) {
      failure_ = trusted ? "a TRUSTED CERTIFICATE block at line " + std::to_string(line) +
                               " begins inside the block at line " + std::to_string(block_.line)
                         : "a block begins at line " + std::to_string(line) +
                               " inside the TRUSTED CERTIFICATE block at line " +
                               std::to_string(block_.line);
      return;
    }
    // A plain block without its END line before this one does not parse: it is passed over.
    open_ = true;
    name_.assign(name);
    block_.trusted = trusted;
    block_.certificate = trusted || name == "CERTIFICATE" || name == "X509 CERTIFICATE";
    block_.offset = at;
    block_.line = line;
    block_.first = content.size();
    block_.whole = true;
    block_.text.assign(content);
  }

  struct Open : PemBlock {
    bool certificate = false;
  };
  std::function<Status(PemBlock&)> on_block_;
  std::string carry_;  // the start of a piece that runs on into the next text
  uint64_t offset_ = 0;
  size_t line_ = 1;
  bool may_begin_ = true;  // the next piece is the first OpenSSL reads for a new block
  bool open_ = false;
  std::string name_;
  Open block_{};
  std::string failure_;
};

// Trust files are never decrypted: OpenSSL's default callback would ask for a pass phrase
// on the terminal, or on standard input and error.
int refusePassPhrase(char*, int, int, void*) { return -1; }

// The DER of the block's certificate, as OpenSSL's reader decodes it; "" when the block does
// not decode or has headers (an encrypted block, say).
std::string derOf(std::string_view block) {
  std::unique_ptr<BIO, BioDeleter> bio(
      BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  std::string der;
  if (bio && PEM_read_bio(bio.get(), &name, &header, &data, &len) == 1 && header[0] == '\0') {
    der.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return der;
}

// A key of a subject name that names written alike share: of each relative name in order,
// the attribute types with their values, a text as the characters it holds without blanks
// and with ASCII letters in lower case (OpenSSL compares names so, after converting their
// texts to UTF-8, trimming and collapsing blanks and lowering ASCII letters), any other value
// as its type and bytes. Names that OpenSSL takes for one have one key; names with one key
// are compared as OpenSSL compares them before they are taken for one. 0 when the DER is not
// walked so (an unusual encoding): such a subject is compared with every name asked for.
uint64_t subjectKey(const unsigned char* p, long n) {
  auto mix = [](uint64_t h, uint64_t v) {  // FNV-1a over 64-bit words
    return (h ^ v) * 0x100000001b3ull;
  };
  const unsigned char* end = p + n;
  auto tlv = [&](const unsigned char*& q, const unsigned char* stop, int want, long* len) {
    int tag = 0, cls = 0;
    const unsigned char* r = q;
    int ret = ASN1_get_object(&r, len, &tag, &cls, stop - q);
    if (ret & 0x81) return -1;  // an error, too long, or indefinite
    if (want >= 0 && (tag != want || cls != V_ASN1_UNIVERSAL)) return -1;
    if (cls != V_ASN1_UNIVERSAL) return -1;
    q = r;
    return tag | ((ret & V_ASN1_CONSTRUCTED) ? 0x100 : 0);
  };
  long len = 0;
  if (tlv(p, end, V_ASN1_SEQUENCE, &len) < 0 || p + len != end) return 0;
  uint64_t key = 0xcbf29ce484222325ull;
  while (p < end) {
    if (tlv(p, end, V_ASN1_SET, &len) < 0) return 0;
    const unsigned char* set_end = p + len;
    uint64_t set = 0;  // the sum of its values' keys: their order does not count
    while (p < set_end) {
      if (tlv(p, set_end, V_ASN1_SEQUENCE, &len) < 0) return 0;
      const unsigned char* ava_end = p + len;
      if (tlv(p, ava_end, V_ASN1_OBJECT, &len) < 0) return 0;
      uint64_t h = 0xcbf29ce484222325ull;
      for (long i = 0; i < len; ++i) h = mix(h, p[i]);
      h = mix(h, 0x100);
      p += len;
      int tag = tlv(p, ava_end, -1, &len);
      // A value in pieces (constructed) is compared as the text it makes.
      if (tag < 0 || (tag & 0x100) || p + len != ava_end) return 0;
      const unsigned char* v = p;
      p = ava_end;
      int width = 0;  // bytes a character of a text type
      switch (tag) {
        case V_ASN1_UTF8STRING:
          width = -1;
          break;
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_T61STRING:
        case V_ASN1_IA5STRING:
        case V_ASN1_VISIBLESTRING:
          width = 1;
          break;
        case V_ASN1_BMPSTRING:
          width = 2;
          break;
        case V_ASN1_UNIVERSALSTRING:
          width = 4;
          break;
      }
      if (width == 0) {
        h = mix(h, 0x200 + static_cast<uint64_t>(tag));
        for (long i = 0; i < len; ++i) h = mix(h, v[i]);
      } else {
        if (width > 1 && len % width) return 0;
        for (long i = 0; i < len;) {
          uint32_t c = 0;
          if (width == -1) {
            unsigned char b = v[i];
            int more = b < 0x80             ? 0
                       : (b & 0xE0) == 0xC0 ? 1
                       : (b & 0xF0) == 0xE0 ? 2
                       : (b & 0xF8) == 0xF0 ? 3
                                            : -1;
            if (more < 0 || i + more >= len) return 0;
            c = more == 0 ? b : b & (0x3F >> more);
            for (int k = 1; k <= more; ++k) {
              if ((v[i + k] & 0xC0) != 0x80) return 0;
              c = c << 6 | (v[i + k] & 0x3F);
            }
            // Overlong forms and what lies past Unicode are read otherwise, or refused.
            if ((more == 1 && c < 0x80) || (more == 2 && c < 0x800) ||
                (more == 3 && (c < 0x10000 || c > 0x10FFFF)))
              return 0;
            i += more + 1;
          } else {
            for (int k = 0; k < width; ++k) c = c << 8 | v[i + k];
            i += width;
          }
          if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
          if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
          h = mix(h, c);
        }
      }
      set += h;
    }
    if (p != set_end) return 0;
    key = mix(mix(key, 0x300), set);
  }
  return key == 0 ? 1 : key;
}

// The subject key of a certificate block without parsing the certificate: its first base64
// decoded, and the DER walked to the subject (after the version, serial number, signature
// algorithm, issuer and validity). False where that cannot be told so (headers, an unusual
// encoding): the block is then parsed.
bool quickSubjectKey(const PemBlock& b, uint64_t* key) {
  char b64[4096];
  size_t n = 0;
  for (size_t i = b.first; i < b.text.size() && n < sizeof b64; ++i) {
    unsigned char c = static_cast<unsigned char>(b.text[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (!(IsAlnum(c) || c == '+' || c == '/')) break;
    b64[n++] = static_cast<char>(c);
  }
  n -= n % 4;
  unsigned char der[3072];
  // The subject seldom lies past the first 768 bytes: those are decoded first.
  for (size_t chars : {std::min<size_t>(n, 1024), n}) {
    int got = EVP_DecodeBlock(der, reinterpret_cast<unsigned char*>(b64), static_cast<int>(chars));
    if (got <= 0) break;
    const unsigned char* p = der;
    const unsigned char* end = der + got;
    // One element's head; whole: its contents must be at hand too.
    auto head = [&](bool whole, int want_tag, int want_class, long* len) {
      const unsigned char* q = p;
      int tag = 0, cls = 0;
      int r = ASN1_get_object(&q, len, &tag, &cls, end - p);
      if (r == 0x80 || (r & 0x01) || (whole && (r & 0x80))) return false;
      if (want_tag >= 0 && (tag != want_tag || cls != want_class)) return false;
      p = q;
      return true;
    };
    long len = 0;
    bool ok = head(false, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, &len) &&
              head(false, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, &len);
    if (ok && p < end && *p == 0xA0) {
      ok = head(true, 0, V_ASN1_CONTEXT_SPECIFIC, &len) && (p += len, true);
    }
    for (int field = 0; ok && field < 4; ++field) {
      ok = head(true, -1, 0, &len) && (p += len, true);
    }
    const unsigned char* subject = p;
    ok = ok && head(true, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, &len);
    if (ok) {
      *key = subjectKey(subject, (p - subject) + len);
      ERR_clear_error();
      return true;
    }
    if (chars == n) break;
  }
  ERR_clear_error();
  return false;
}

// The subject key of a name OpenSSL hands over.
uint64_t subjectKey(const X509_NAME* name) {
  const unsigned char* der = nullptr;
  size_t n = 0;
  if (!X509_NAME_get0_der(const_cast<X509_NAME*>(name), &der, &n)) return 0;
  return subjectKey(der, static_cast<long>(n));
}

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

// Scans a trust file in pieces. *unreadable tells a file that could not be read from text
// that failed.
Status scanFile(const std::string& path, const std::function<Status(PemBlock&)>& on_block,
                bool* unreadable) {
  PemScanner scanner(on_block);
  Status fed;
  Status read = ReadTrustFileInPieces(
      path,
      [&](std::string_view piece) {
        if (fed) fed = scanner.Feed(piece);
      },
      SIZE_MAX);
  *unreadable = !read;
  if (!read) return read;
  if (!fed) return fed;
  return scanner.Finish();
}

}  // namespace

std::vector<X509Ptr> ReadPemCertificates(std::string_view text, PemBlocks which) {
  std::vector<X509Ptr> certs;
  // Each block on its own: a broken one, TRUSTED or not, is passed over here.
  std::vector<std::pair<size_t, size_t>> blocks;  // begin, end
  size_t at = 0;
  bool may_begin = true;
  while (at < text.size()) {
    size_t begin = std::string_view::npos;
    // The next piece that begins a block.
    for (; at < text.size();) {
      size_t nl = text.find('\n', at);
      size_t n = std::min(nl == std::string_view::npos ? text.size() - at : nl - at + 1, kPiece);
      std::string_view p = text.substr(at, n);
      if (may_begin && p.size() > kBom.size() && p.starts_with(kBom)) {
        p.remove_prefix(kBom.size());
        at += kBom.size();
        n -= kBom.size();
      }
      may_begin = false;
      std::string_view c = compared(p);
      if (p.starts_with("-----BEGIN ") && c.size() >= 16 && c.ends_with("-----")) {
        begin = at;
        at += n;
        break;
      }
      if (p.starts_with("-----END ")) may_begin = true;
      at += n;
    }
    if (begin == std::string_view::npos) break;
    blocks.emplace_back(begin, text.size());
    if (blocks.size() > 1) blocks[blocks.size() - 2].second = begin;
  }
  for (auto [from, to] : blocks) {
    std::string_view block = text.substr(from, to - from);
    bool trusted = block.starts_with("-----BEGIN TRUSTED CERTIFICATE-----");
    if ((which == PemBlocks::kPlain && trusted) || (which == PemBlocks::kTrusted && !trusted))
      continue;
    std::unique_ptr<BIO, BioDeleter> bio(
        BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
    if (!bio) continue;
    X509* x = trusted ? PEM_read_bio_X509_AUX(bio.get(), nullptr, refusePassPhrase, nullptr)
                      : PEM_read_bio_X509(bio.get(), nullptr, refusePassPhrase, nullptr);
    if (x) certs.emplace_back(x);
  }
  ERR_clear_error();  // what the passed-over blocks left must not be taken for a later failure
  return certs;
}

CertTrust::CertTrust(TrustStore sources)
    : sources_(std::move(sources)), unusable_(sources_.unusable) {}

CertTrust::~CertTrust() {
  for (Subject& s : subjects_) X509_NAME_free(s.name);
}

void CertTrust::fail(const std::string& path, const std::string& why) {
  if (failure_.empty()) failure_ = label(path) + ": " + why;
}

X509* CertTrust::parse(std::string_view block, bool trusted) {
  std::string der = derOf(block);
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
    size_t index = files_.size();
    bool unreadable = false;
    Status ok = scanFile(
        f,
        [&](PemBlock& b) -> Status {
          if (b.trusted) {
            X509* x = parse(b.text, true);
            if (!x) {
              return Fail("a TRUSTED CERTIFICATE block that does not parse at line " +
                          std::to_string(b.line));
            }
            blocks_in_files_.push_back(
                {index, b.offset, b.length, subjectKey(X509_get_subject_name(x)), x, true});
            return {};
          }
          uint64_t key = 0;
          if (!quickSubjectKey(b, &key)) {
            X509* x = b.whole ? parse(b.text, false) : nullptr;
            if (!x) return {};  // passed over: it cannot be read
            key = subjectKey(X509_get_subject_name(x));
          }
          blocks_in_files_.push_back({index, b.offset, b.length, key, nullptr});
          return {};
        },
        &unreadable);
    if (!ok) {
      // The trust settings it may hold are unknown: nothing is trusted.
      fail(f, ok.error().message());
      return;
    }
    files_.push_back(f);
  }
}

const std::vector<X509*>* CertTrust::CertsFor(const X509_NAME* subject) {
  for (const Subject& s : subjects_) {
    if (X509_NAME_cmp(s.name, subject) == 0) return failure_.empty() ? &s.certs : nullptr;
  }
  indexFiles();
  if (!failure_.empty()) return nullptr;
  int ok = 0;
  unsigned long hash = X509_NAME_hash_ex(subject, nullptr, nullptr, &ok);
  if (!ok) return nullptr;
  auto same = [&](X509* x) { return x && X509_NAME_cmp(X509_get_subject_name(x), subject) == 0; };

  std::vector<X509*> found;   // OpenSSL's candidates, in its order
  std::vector<X509*> trusts;  // the TRUSTED copies, the files' first
  // The bundle and the loose files, in the order of their blocks.
  uint64_t key = subjectKey(subject);
  for (Indexed& e : blocks_in_files_) {
    if (e.key != key && e.key != 0 && key != 0) continue;
    if (!e.cert) {
      auto text = ReadTrustFileRange(files_[e.file], e.offset, e.length);
      if (!text) {
        fail(files_[e.file], text.error().message());
        return nullptr;
      }
      e.cert = parse(*text, false);
      if (!e.cert) continue;
    }
    if (!same(e.cert)) continue;
    found.push_back(e.cert);
    if (e.trusted) trusts.push_back(e.cert);
  }

  // The hashed directories: each is read for TRUSTED copies (a distrust anywhere holds); the
  // first that has the subject gives its certificates when the files have none.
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
      Status read = scanFile(
          path,
          [&](PemBlock& b) -> Status {
            X509* x = b.whole ? parse(b.text, b.trusted) : nullptr;
            if (!x && b.trusted) {
              return Fail("a TRUSTED CERTIFICATE block that does not parse at line " +
                          std::to_string(b.line));
            }
            if (same(x)) {
              got.push_back(x);
              if (b.trusted) trusts.push_back(x);
            }
            return {};
          },
          &unreadable);
      if (!read && !unreadable) {
        fail(path, read.error().message());
        return nullptr;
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

  // Of copies of one certificate, the first TRUSTED one stands for all, where the first copy
  // stood.
  Subject s{X509_NAME_dup(subject), {}};
  for (X509* x : found) {
    X509* use = x;
    for (X509* t : trusts) {
      if (X509_cmp(t, x) == 0) {
        use = t;
        break;
      }
    }
    bool dup = false;
    for (X509* y : s.certs) dup = dup || X509_cmp(y, use) == 0;
    if (!dup) s.certs.push_back(use);
  }
  ERR_clear_error();
  subjects_.push_back(std::move(s));
  return &subjects_.back().certs;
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
