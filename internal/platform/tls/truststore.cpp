#include "platform/tls/truststore.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "platform/text.hpp"

namespace platform {
namespace {

constexpr const char* kBundleFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL 6
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7
    "/etc/ssl/cert.pem",                                  // Alpine
};
constexpr const char* kCertDirs[] = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

std::string tooLarge(size_t max) {
  if (max % (1u << 20) == 0) return "larger than " + std::to_string(max >> 20) + " MiB";
  return "larger than " + std::to_string(max) + " bytes";
}

// Why a file found by stat cannot be a trust file; "" when it can.
std::string unfit(const struct stat& st, size_t max = kMaxTrustFile) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (static_cast<uintmax_t>(st.st_size) > max) return tooLarge(max);
  return {};
}

// OpenSSL's lookup names: eight hex digits, a dot, a number ("a1b2c3d4.0").
bool isHashName(const std::string& name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (size_t i = 0; i < 8; ++i) {
    if (!IsHexDigit(name[i])) return false;
  }
  for (size_t i = 9; i < name.size(); ++i) {
    if (!IsDigit(name[i])) return false;
  }
  return true;
}

// The bundle: the first candidate that is a regular file, of any size. One that cannot be
// read is still the bundle: the trust settings it may hold are unknown, so it fails every
// connection when it is searched. A candidate named by the environment that does not exist
// is noted, and so is one that is no regular file; a usual place that does not exist is no
// news.
void findBundle(const std::vector<std::string>& candidates, bool named, TrustStore& store) {
  for (const std::string& f : candidates) {
    std::string label = (named ? "SSL_CERT_FILE " : "") + Quote(f, kMaxQuotedName);
    struct stat st;
    if (stat(f.c_str(), &st) != 0) {
      if (named) store.unusable.push_back(label + ": " + std::strerror(errno));
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      store.bundle_file = f;
      return;
    }
    store.unusable.push_back(label + ": not a regular file");
  }
}

void addDirectory(const std::string& dir, bool named, TrustStore& store) {
  DIR* d = opendir(dir.c_str());
  if (!d) {
    if (named) {
      store.unusable.push_back("SSL_CERT_DIR entry " + Quote(dir, kMaxQuotedName) + ": " +
                               std::strerror(errno));
    }
    return;
  }
  std::vector<std::string> names;
  bool hashed = false;
  // One hash link makes the directory a hashed one: the rest of the listing is not needed.
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if ((hashed = isHashName(name))) break;
    names.push_back(name);
  }
  closedir(d);
  if (hashed) {
    store.hashed_dirs.push_back(dir);
    return;
  }
  // Listing order is the file system's; sorted, the same directory trusts in the same order.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) store.loose_files.push_back(dir + "/" + name);
}

struct OpenFile {
  int fd;
  size_t size;
};

// A trust file opened for reading, and its size. stat first, so that nothing but a regular
// file is ever opened (opening a device can do things); O_NONBLOCK and fstat after, for a
// file swapped in between.
Result<OpenFile> openTrustFile(const std::string& path, size_t max) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Fail(std::strerror(errno));
  if (std::string why = unfit(st, max); !why.empty()) return Fail(why);
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail(std::strerror(errno));
  std::string failure;
  if (fstat(fd, &st) != 0) {
    failure = std::strerror(errno);
  } else {
    failure = unfit(st, max);
  }
  if (!failure.empty()) {
    close(fd);
    return Fail(failure);
  }
  return OpenFile{fd, static_cast<size_t>(st.st_size)};
}

}  // namespace

TrustStore LoadTrustStore(const EnvLookup& env) {
  TrustStore store;
  if (auto f = env("SSL_CERT_FILE"); f && !f->empty()) {
    findBundle({*f}, true, store);
  } else {
    findBundle({std::begin(kBundleFiles), std::end(kBundleFiles)}, false, store);
  }
  if (auto d = env("SSL_CERT_DIR"); d && !d->empty()) {
    std::stringstream list(*d);
    for (std::string dir; std::getline(list, dir, ':');) {
      if (!dir.empty()) addDirectory(dir, true, store);
    }
  } else {
    for (const char* dir : kCertDirs) addDirectory(dir, false, store);
  }
  return store;
}

Result<std::string> ReadTrustFile(const std::string& path, size_t max) {
  auto fd = openTrustFile(path, max);
  if (!fd) return Propagate(fd);
  std::string text;
  std::string failure;
  // One byte more than the bound is asked for, to notice a file that grew since fstat.
  text.resize(fd->size + 1);
  size_t got = 0;
  for (;;) {
    if (got == text.size()) text.resize(std::min(max + 1, 2 * text.size()));
    if (got == text.size()) break;
    ssize_t n = read(fd->fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) failure = std::strerror(errno);
      break;
    }
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  if (failure.empty() && got > max) failure = tooLarge(max);
  close(fd->fd);
  if (!failure.empty()) return Fail(failure);
  return text;
}

Status ReadTrustFileInPieces(const std::string& path,
                             const std::function<void(std::string_view)>& piece, size_t max) {
  auto fd = openTrustFile(path, max);
  if (!fd) return Propagate(fd);
  char buf[16384];
  size_t got = 0;
  std::string failure;
  for (;;) {
    ssize_t n = read(fd->fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) failure = std::strerror(errno);
      break;
    }
    got += static_cast<size_t>(n);
    if (got > max) {
      failure = tooLarge(max);
      break;
    }
    piece(std::string_view(buf, static_cast<size_t>(n)));
  }
  close(fd->fd);
  if (!failure.empty()) return Fail(failure);
  return {};
}

Result<std::string> ReadTrustFileRange(const std::string& path, uint64_t offset, size_t length) {
  auto fd = openTrustFile(path, SIZE_MAX);
  if (!fd) return Propagate(fd);
  std::string text(length, '\0');
  size_t got = 0;
  std::string failure;
  while (got < length) {
    ssize_t n = pread(fd->fd, text.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? std::strerror(errno) : "changed while it was read";
      break;
    }
    got += static_cast<size_t>(n);
  }
  close(fd->fd);
  if (!failure.empty()) return Fail(failure);
  return text;
}

}  // namespace platform
