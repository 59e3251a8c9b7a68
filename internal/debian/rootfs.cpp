// Files of a root file system, opened with openat2's RESOLVE_IN_ROOT.
#include "debian/rootfs.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string_view>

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

namespace {

// The names of path's components, in order, pushed at the front of todo.
void pushComponents(std::string_view path, std::deque<std::string>* todo) {
  std::vector<std::string> names;
  for (size_t at = 0; at <= path.size();) {
    size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) names.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  todo->insert(todo->begin(), names.begin(), names.end());
}

// What openat2's RESOLVE_IN_ROOT does, one component at a time, for kernels without it
// (before 5.6) and seccomp profiles that do not know the call: each name opened with
// O_NOFOLLOW beneath the directory before it; a link read and its target resolved the same
// way, an absolute one from root; ".." never above root. -1 with errno on failure.
int resolveInRoot(int root, const std::string& path, int flags) {
  constexpr int kMaxLinks = 40;  // as the kernel's ELOOP
  std::vector<int> dirs;         // the directories beneath root on the way, owned
  auto closeAll = [&]() {
    int err = errno;
    for (int d : dirs) close(d);
    dirs.clear();
    errno = err;
  };
  std::deque<std::string> todo;
  pushComponents(path, &todo);
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    int at = dirs.empty() ? root : dirs.back();
    if (name == ".") continue;
    if (name == "..") {
      if (!dirs.empty()) {
        close(dirs.back());
        dirs.pop_back();
      }
      continue;
    }
    char target[PATH_MAX];
    ssize_t n = readlinkat(at, name.c_str(), target, sizeof target);
    if (n >= 0) {
      if (++links > kMaxLinks || static_cast<size_t>(n) == sizeof target) {
        closeAll();
        errno = ELOOP;
        return -1;
      }
      std::string_view to(target, static_cast<size_t>(n));
      if (to.starts_with('/')) closeAll();
      pushComponents(to, &todo);
      continue;
    }
    if (errno != EINVAL) {  // EINVAL: no link, to be opened
      closeAll();
      return -1;
    }
    // O_NOFOLLOW: a name made a link since it was read fails, never leads out.
    int fd = todo.empty() ? openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC)
                          : openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      closeAll();
      return -1;
    }
    if (todo.empty()) {
      closeAll();
      return fd;
    }
    dirs.push_back(fd);
  }
  // The path named root itself, or a directory on the way.
  int fd = openat(dirs.empty() ? root : dirs.back(), ".", flags | O_CLOEXEC);
  closeAll();
  return fd;
}

}  // namespace

int RootFs::openIn(const std::string& path, int flags) const {
  std::string relative = path.substr(path.find_first_not_of('/'));
  open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, fd_, relative.c_str(), &how, sizeof how);
  // Without openat2 the same resolution by hand: never a link as the machine has it.
  if (fd < 0 && errno == ENOSYS) fd = resolveInRoot(fd_, relative, flags);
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
