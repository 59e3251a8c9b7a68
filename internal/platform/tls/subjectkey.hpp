// The key by which certificates are found for a subject name: OpenSSL's hash of the name's
// canonical encoding, the encoding that X509_NAME_cmp compares (text values as UTF-8,
// trimmed, inner blanks collapsed, ASCII in lower case; an RDN with no attribute dropped;
// other values re-encoded). Names that X509_NAME_cmp takes for one have one key.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// X509_NAME_hash_ex of the name, tagged so that it is never 0; 0 when OpenSSL cannot compute
// it (no SHA-1): a key of 0 is taken to match every name.
uint64_t SubjectKey(const X509_NAME* name);

// The same of a name's DER. A name in the usual form (each RDN of at most one attribute, its
// value a text of ASCII characters) is keyed from its DER without being decoded; any other
// is decoded by OpenSSL. 0 when the DER is not a name OpenSSL decodes.
uint64_t SubjectKey(const unsigned char* der, size_t n);

// The canonical encoding of a name in the usual form, as OpenSSL makes it; false for any
// other form (which OpenSSL may still decode).
bool CanonicalNameOf(const unsigned char* der, size_t n, std::string* out);

// The subject key of a certificate block's base64 text (what follows its BEGIN line), read
// from as much of the certificate as is decoded to reach its subject, without parsing the
// certificate. False where that cannot be told so (headers, an unusual encoding).
bool BlockSubjectKey(std::string_view base64, uint64_t* key);

}  // namespace platform
