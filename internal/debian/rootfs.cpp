// Files of a root file system, opened with openat2's RESOLVE_IN_ROOT.
#include "debian/rootfs.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "platform/io.hpp"

namespace debian {

using platform::Fail;
using platform::kMaxQuotedName;
using platform::Quote;
using platform::SystemError;

platform::Result<RootFs> RootFs::Open(const std::string& dir) {
  int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return platform::Unexpected(
        SystemError("could not open root file system " + Quote(dir, kMaxQuotedName), errno));
  }
  return RootFs(dir, fd);
}

RootFs::~RootFs() {
  if (fd_ >= 0) close(fd_);
}

std::string RootFs::Show(const std::string& path) const {
  std::string shown = dir_;
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  return shown == "/" ? path : shown + path;
}

int RootFs::openIn(const std::string& path, int flags) const {
  std::string relative = path.substr(path.find_first_not_of('/'));
  open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, fd_, relative.c_str(), &how, sizeof how);
  // Kernels before 5.6 have no openat2; there a link is followed as the machine has it.
  if (fd < 0 && errno == ENOSYS) fd = openat(fd_, relative.c_str(), flags | O_CLOEXEC);
  return static_cast<int>(fd);
}

platform::Result<std::optional<std::string>> RootFs::ReadFile(const std::string& path,
                                                              size_t max_bytes) const {
  std::string shown = Quote(Show(path), kMaxQuotedName);
  int fd = openIn(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return platform::Unexpected(SystemError("could not open " + shown, errno));
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    return platform::Unexpected(SystemError("could not read " + shown, err));
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return Fail("could not read " + shown + ": not a regular file");
  }
  std::string data;
  char buf[64 << 10];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return platform::Unexpected(SystemError("could not read " + shown, err));
    }
    if (n == 0) break;
    if (data.size() + n > max_bytes) {
      close(fd);
      return Fail("could not read " + shown + ": larger than " + std::to_string(max_bytes) +
                  " bytes");
    }
    data.append(buf, n);
  }
  close(fd);
  return std::optional<std::string>(std::move(data));
}

platform::Result<std::optional<std::vector<std::string>>> RootFs::List(
    const std::string& path) const {
  using Names = std::optional<std::vector<std::string>>;
  int fd = openIn(path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Names();
    return platform::Unexpected(
        SystemError("could not open " + Quote(Show(path), kMaxQuotedName), errno));
  }
  DIR* dir = fdopendir(fd);
  if (!dir) {
    int err = errno;
    close(fd);
    return platform::Unexpected(
        SystemError("could not list " + Quote(Show(path), kMaxQuotedName), err));
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  int err = errno;
  closedir(dir);
  if (err) {
    return platform::Unexpected(
        SystemError("could not list " + Quote(Show(path), kMaxQuotedName), err));
  }
  std::sort(names.begin(), names.end());
  return Names(std::move(names));
}

}  // namespace debian
