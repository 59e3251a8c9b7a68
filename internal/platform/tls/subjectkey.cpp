#include "platform/tls/subjectkey.hpp"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>

#include "platform/text.hpp"

namespace platform {
namespace {

// One element in the strict form of DER: a universal tag number below 31 in one byte, a
// definite length in its fewest bytes, contents within end. Moves p past it.
struct Element {
  unsigned char tag;
  const unsigned char* body;
  size_t length;
};
bool readElement(const unsigned char*& p, const unsigned char* end, Element* e) {
  if (end - p < 2 || (p[0] & 0x1F) == 0x1F) return false;
  e->tag = p[0];
  size_t n = p[1];
  const unsigned char* q = p + 2;
  if (n & 0x80) {
    size_t bytes = n & 0x7F;
    if (bytes == 0 || bytes > 3 || static_cast<size_t>(end - q) < bytes || q[0] == 0) return false;
    n = 0;
    for (size_t k = 0; k < bytes; ++k) n = n << 8 | q[k];
    q += bytes;
    if (n < 0x80) return false;
  }
  if (static_cast<size_t>(end - q) < n) return false;
  e->body = q;
  e->length = n;
  p = q + n;
  return true;
}

// An element's head: its tag, and its length in the fewest bytes.
void appendHead(std::string& out, unsigned char tag, size_t n) {
  out.push_back(static_cast<char>(tag));
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
    return;
  }
  int bytes = n > 0xFFFF ? 3 : n > 0xFF ? 2 : 1;
  out.push_back(static_cast<char>(0x80 | bytes));
  for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<char>(n >> (8 * k)));
}
size_t headSize(size_t n) { return n < 0x80 ? 2 : n <= 0xFF ? 3 : n <= 0xFFFF ? 4 : 5; }

// An object identifier's contents as OpenSSL decodes them: not empty, its last byte ending a
// sub-identifier, none begun with a padding byte 0x80.
bool validOid(const Element& e) {
  if (e.length == 0 || (e.body[e.length - 1] & 0x80)) return false;
  for (size_t i = 0; i < e.length; ++i) {
    if (e.body[i] == 0x80 && (i == 0 || !(e.body[i - 1] & 0x80))) return false;
  }
  return true;
}

// OpenSSL's blanks (ossl_isspace).
bool blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A text value of ASCII characters as OpenSSL puts it in the canonical encoding: trimmed, each
// run of blanks one space, letters in lower case. False for a value that is no such text:
// another type, or a character past ASCII (which OpenSSL converts from the type's encoding).
bool canonicalText(const Element& value, std::string* out) {
  // UTF8String, PrintableString, T61String, IA5String: one byte a character in ASCII.
  if (value.tag != 0x0C && value.tag != 0x13 && value.tag != 0x14 && value.tag != 0x16) {
    return false;
  }
  std::string_view v(reinterpret_cast<const char*>(value.body), value.length);
  for (unsigned char c : v) {
    if (c >= 0x80) return false;
  }
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  for (size_t i = 0; i < v.size(); ++i) {
    unsigned char c = v[i];
    if (blank(c)) {
      while (blank(v[i + 1])) ++i;  // the last character is no blank
      c = ' ';
    }
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    out->push_back(static_cast<char>(c));
  }
  return true;
}

// One RDN's contents in canonical form, appended to out; an RDN with no attribute adds
// nothing. False for an RDN of more than one attribute (OpenSSL sorts those).
bool canonicalRdn(const Element& set, std::string* out) {
  const unsigned char* p = set.body;
  const unsigned char* end = p + set.length;
  if (p == end) return true;
  Element entry, oid, value;
  if (!readElement(p, end, &entry) || entry.tag != 0x30 || p != end) return false;
  p = entry.body;
  end = p + entry.length;
  if (!readElement(p, end, &oid) || oid.tag != 0x06 || !validOid(oid)) return false;
  if (!readElement(p, end, &value) || p != end) return false;
  std::string text;
  if (!canonicalText(value, &text)) return false;
  // SET { SEQUENCE { the type as it is written, UTF8String text } }
  size_t attribute = headSize(oid.length) + oid.length + headSize(text.size()) + text.size();
  size_t sequence = headSize(attribute) + attribute;
  appendHead(*out, 0x31, sequence);
  appendHead(*out, 0x30, attribute);
  appendHead(*out, 0x06, oid.length);
  out->append(reinterpret_cast<const char*>(oid.body), oid.length);
  appendHead(*out, 0x0C, text.size());
  out->append(text);
  return true;
}

// The key of a canonical encoding: what X509_NAME_hash_ex makes of it (the first four bytes
// of its SHA-1, least significant first), tagged. 0 without SHA-1.
uint64_t keyOfCanonical(std::string_view canonical) {
  // Fetched and made once: a digest of a hundred bytes costs less than making either.
  static EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char md[EVP_MAX_MD_SIZE];
  if (!sha1 || !ctx || !EVP_DigestInit_ex2(ctx, sha1, nullptr) ||
      !EVP_DigestUpdate(ctx, canonical.data(), canonical.size()) ||
      !EVP_DigestFinal_ex(ctx, md, nullptr)) {
    ERR_clear_error();
    return 0;
  }
  uint64_t hash = md[0] | md[1] << 8 | md[2] << 16 | static_cast<uint64_t>(md[3]) << 24;
  return hash | 1ull << 32;
}

// The subject key of a certificate from the start of its DER: the certificate and its
// to-be-signed part, the version if any, the serial number, the signature's algorithm, the
// issuer and the validity are passed over to the subject. False when the subject is not
// whole within what is at hand.
bool keyOfCertificate(const unsigned char* der, size_t size, uint64_t* key) {
  const unsigned char* p = der;
  const unsigned char* end = der + size;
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
  ERR_clear_error();
  if (ok) *key = SubjectKey(subject, static_cast<size_t>((p - subject) + len));
  return ok;
}

}  // namespace

bool CanonicalNameOf(const unsigned char* der, size_t n, std::string* out) {
  out->clear();
  const unsigned char* p = der;
  const unsigned char* end = der + n;
  Element name, set;
  if (!readElement(p, end, &name) || name.tag != 0x30 || p != end) return false;
  p = name.body;
  end = p + name.length;
  while (p < end) {
    if (!readElement(p, end, &set) || set.tag != 0x31 || !canonicalRdn(set, out)) return false;
  }
  return true;
}

uint64_t SubjectKey(const X509_NAME* name) {
  int ok = 0;
  unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  ERR_clear_error();
  return ok ? hash | 1ull << 32 : 0;
}

uint64_t SubjectKey(const unsigned char* der, size_t n) {
  std::string canonical;
  if (CanonicalNameOf(der, n, &canonical)) return keyOfCanonical(canonical);
  const unsigned char* p = der;
  X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(n));
  uint64_t key = name && p == der + n ? SubjectKey(name) : 0;
  X509_NAME_free(name);
  ERR_clear_error();
  return key;
}

bool BlockSubjectKey(std::string_view base64, uint64_t* key) {
  // What each byte is in PEM's base64 text: 1 a digit of it, 2 a line's blank, 0 its end.
  static constexpr auto kClass = [] {
    std::array<unsigned char, 256> c{};
    for (int i = 0; i < 256; ++i) c[i] = IsAlnum(static_cast<char>(i)) || i == '+' || i == '/';
    c[' '] = c['\t'] = c['\r'] = c['\n'] = 2;
    return c;
  }();
  char b64[4096];
  unsigned char der[3072];
  size_t n = 0, at = 0, decoded = 0, got = 0;
  bool ended = false;  // the base64 text ends before the buffer is full
  // The subject seldom lies past the first 384 bytes: those are decoded first, then more.
  for (size_t want : {512, 1024, 4096}) {
    for (; at < base64.size() && n < want; ++at) {
      unsigned char k = kClass[static_cast<unsigned char>(base64[at])];
      if (k == 0) break;
      if (k == 1) b64[n++] = base64[at];
    }
    ended = at == base64.size() || kClass[static_cast<unsigned char>(base64[at])] == 0;
    size_t usable = n - n % 4;
    int more = EVP_DecodeBlock(der + got, reinterpret_cast<unsigned char*>(b64 + decoded),
                               static_cast<int>(usable - decoded));
    if (more < 0 || (more == 0 && usable > decoded)) break;
    decoded = usable;
    got += static_cast<size_t>(more);
    if (keyOfCertificate(der, got, key)) return true;
    if (ended) break;
  }
  ERR_clear_error();
  return false;
}

}  // namespace platform
