// Where the certificates that a TLS client trusts come from on a Linux system.
#pragma once

#include <string>
#include <vector>

#include "platform/proxy.hpp"

namespace platform {

struct TrustStore {
  std::string bundle_file;               // a PEM bundle to load whole; empty for none
  std::vector<std::string> hashed_dirs;  // OpenSSL hash-link directories, looked up lazily
  std::string loose_pem;                 // certificates read from directories without hash links
};

// The system bundle file (the first readable of the usual places) and certificate
// directories. SSL_CERT_FILE, when set, names the one bundle file to use instead;
// SSL_CERT_DIR, when set, gives colon-separated directories to use instead. A directory of
// plain PEM files without hash links is read whole.
TrustStore LoadTrustStore(const EnvLookup& env = GetEnv);

}  // namespace platform
