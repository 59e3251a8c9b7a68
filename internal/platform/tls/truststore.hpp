// Where the certificates that a TLS client trusts come from on a Linux system, and how their
// files are read. Nothing here parses a certificate: certlookup does, as a chain needs them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.hpp"
#include "platform/error.hpp"

namespace platform {

struct TrustStore {
  std::string bundle_file;               // a PEM bundle; empty for none
  std::vector<std::string> hashed_dirs;  // OpenSSL hash-link directories, looked up by subject
  std::vector<std::string> loose_files;  // the files of directories without hash links
  // Sources that exist or were named by the environment but cannot be used, each with the
  // reason, for the message of a certificate that then fails to verify.
  std::vector<std::string> unusable;
};

// A trust file read whole is not larger; a bigger one is refused unread. Files that are
// searched (the bundle, the loose files, the hash links) are read in pieces, whatever their
// size.
constexpr size_t kMaxTrustFile = 4u << 20;

// The system bundle file (the first regular file of the usual places, readable or not) and
// certificate directories. SSL_CERT_FILE, when set and not empty, names the one bundle file to use
// instead; SSL_CERT_DIR, when set and not empty, gives colon-separated directories to use
// instead. A directory with hash links is looked up through them; every file of a directory
// without any is a candidate. Only what the directory listings say is found here: no file
// is opened.
TrustStore LoadTrustStore(const EnvLookup& env = GetEnv);

// The contents of a regular file of at most max bytes. Anything else (a directory, a FIFO,
// a device) is refused without waiting on it, and a larger file without reading it.
Result<std::string> ReadTrustFile(const std::string& path, size_t max = kMaxTrustFile);

// The same file handed to piece in the order read, a few KiB at a time, so that a file
// that is only searched is never held whole. What was handed on before a failure stands.
Status ReadTrustFileInPieces(const std::string& path,
                             const std::function<void(std::string_view)>& piece,
                             size_t max = kMaxTrustFile);

// length bytes of the same file from offset on, whatever its size.
Result<std::string> ReadTrustFileRange(const std::string& path, uint64_t offset, size_t length);

}  // namespace platform
