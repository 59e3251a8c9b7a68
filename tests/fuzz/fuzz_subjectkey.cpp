// The subject key held against OpenSSL's comparison of names: of two names that
// X509_NAME_cmp takes for one, the keys (read from the DER as the trust files' index reads
// them, or from the decoded name as a lookup asks) are one. The input is two DER names, the
// first byte the length of the first, the second byte how the first is also rewritten into a
// form OpenSSL may take for the same name (an empty RDN added, a text's type or case changed,
// a BIT STRING's unused bits set), which two random names would seldom be.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/tls/subjectkey.hpp"

namespace {

struct Name {
  X509_NAME* name = nullptr;
  ~Name() { X509_NAME_free(name); }
};

// The decoded name of the whole of der; nullptr if OpenSSL does not take it all.
X509_NAME* decode(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509_NAME* n = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
  if (n && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    X509_NAME_free(n);
    return nullptr;
  }
  return n;
}

uint64_t keyOfDer(const std::string& der) {
  return platform::SubjectKey(reinterpret_cast<const unsigned char*>(der.data()), der.size());
}

// A key read from the DER is the decoded name's, and a name in the usual form is read
// without decoding it only where OpenSSL decodes it.
void checkOne(const std::string& der, X509_NAME* n) {
  std::string canonical;
  bool quick = platform::CanonicalNameOf(reinterpret_cast<const unsigned char*>(der.data()),
                                         der.size(), &canonical);
  if (quick && !n) std::abort();
  if (n && keyOfDer(der) != platform::SubjectKey(n)) std::abort();
}

// The second name in a form OpenSSL may take for the same: each byte of how picks a change.
std::string respelled(std::string der, uint8_t how) {
  for (size_t i = 0; i < der.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(der[i]);
    if ((how & 1) && c >= 'a' && c <= 'z') der[i] = static_cast<char>(c - 32);
    if ((how & 2) && c == 0x0C) der[i] = 0x13;  // UTF8String as PrintableString
    if ((how & 4) && c == 0x03 && i + 3 < der.size() && der[i + 1] == 2) der[i + 3] |= 0x0F;
  }
  if ((how & 8) && der.size() >= 2 && der[0] == 0x30 && static_cast<unsigned char>(der[1]) < 0x7E) {
    der.insert(2, std::string("\x31\x00", 2));
    der[1] = static_cast<char>(der[1] + 2);
  }
  return der;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t first = data[0];
  if (first > size - 2) return 0;
  std::string a(reinterpret_cast<const char*>(data) + 2, first);
  std::string b(reinterpret_cast<const char*>(data) + 2 + first, size - 2 - first);
  for (const std::string& other : {b, respelled(a, data[1])}) {
    Name na{decode(a)}, nb{decode(other)};
    checkOne(a, na.name);
    checkOne(other, nb.name);
    if (na.name && nb.name && X509_NAME_cmp(na.name, nb.name) == 0) {
      if (keyOfDer(a) != keyOfDer(other) ||
          platform::SubjectKey(na.name) != platform::SubjectKey(nb.name)) {
        std::abort();
      }
    }
  }
  return 0;
}
