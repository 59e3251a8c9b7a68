#include "platform/tls/pemscan.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>

#include "platform/tls/truststore.hpp"

namespace platform {
namespace {

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};

// OpenSSL's PEM reader reads a line in pieces of at most this many bytes, each of which may
// begin a block.
constexpr size_t kPiece = 254;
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

// Trust files are never decrypted: OpenSSL's default callback would ask for a pass phrase
// on the terminal, or on standard input and error.
int refusePassPhrase(char*, int, int, void*) { return -1; }

// Where each block of text begins, and where the next begins (or the text ends), as
// OpenSSL's reader would find them reading the text whole.
std::vector<std::pair<size_t, size_t>> blockSpans(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> blocks;  // begin, end
  size_t at = 0;
  bool may_begin = true;
  while (at < text.size()) {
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
      if (!blocks.empty()) blocks.back().second = at;
      blocks.emplace_back(at, text.size());
    } else if (p.starts_with("-----END ")) {
      may_begin = true;
    }
    at += n;
  }
  return blocks;
}

}  // namespace

std::vector<X509Ptr> ReadPemCertificates(std::string_view text, PemBlocks which) {
  std::vector<X509Ptr> certs;
  // Each block on its own: a broken one, TRUSTED or not, is passed over here.
  for (auto [from, to] : blockSpans(text)) {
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

Status PemScanner::Feed(std::string_view text) {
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

Status PemScanner::Finish() {
  if (!carry_.empty() && failure_.empty()) piece(carry_);
  carry_.clear();
  if (failure_.empty() && open_ && block_.trusted) {
    failure_ =
        "a TRUSTED CERTIFICATE block without its END line at line " + std::to_string(block_.line);
  }
  open_ = false;
  return status();
}

Status PemScanner::status() const {
  if (failure_.empty()) return {};
  return Fail(failure_);
}

void PemScanner::piece(std::string_view p) {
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
  if (open_) inside(p, content);
}

// A piece of the open block.
void PemScanner::inside(std::string_view p, std::string_view content) {
  if (block_.text.size() + p.size() <= kMaxPemBlock) {
    block_.text.append(p);
  } else {
    block_.whole = false;
  }
  if (block_.trusted && memchr(p.data(), '\0', p.size())) {
    failure_ = "a NUL byte in the TRUSTED CERTIFICATE block at line " + std::to_string(block_.line);
    return;
  }
  if (content.starts_with("-----END ")) end(content);
}

void PemScanner::end(std::string_view content) {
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

void PemScanner::begin(std::string_view name, uint64_t at, size_t line, std::string_view content) {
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

Status ScanTrustFile(const std::string& path, const PemBlockFn& on_block, bool* unreadable) {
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

std::string DerOfPemBlock(std::string_view block) {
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

}  // namespace platform
