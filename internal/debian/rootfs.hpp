// A root file system read from outside it: the files of an image unpacked in a directory.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace debian {

// A directory taken as "/". Paths inside it are resolved as inside the image: a link to
// "/usr/lib/os-release" or to "../../.." stays within the directory, never reaching the
// files of the machine that reads it.
class RootFs {
 public:
  static platform::Result<RootFs> Open(const std::string& dir);
  RootFs(RootFs&& other) noexcept : dir_(std::move(other.dir_)), fd_(other.fd_) { other.fd_ = -1; }
  RootFs& operator=(RootFs&&) = delete;
  ~RootFs();

  // The whole of the regular file at path (absolute, as inside the image), or nothing when
  // there is no such file. A file larger than max_bytes fails.
  platform::Result<std::optional<std::string>> ReadFile(const std::string& path,
                                                        size_t max_bytes) const;
  // The names in the directory at path, sorted, without "." and ".."; nothing when there is
  // no such directory.
  platform::Result<std::optional<std::vector<std::string>>> List(const std::string& path) const;

  // path as the machine names it, for messages: "rootfs/var/lib/dpkg/status".
  std::string Show(const std::string& path) const;

 private:
  RootFs(std::string dir, int fd) : dir_(std::move(dir)), fd_(fd) {}
  int openIn(const std::string& path, int flags) const;

  std::string dir_;
  int fd_;
};

}  // namespace debian
