#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/io.hpp"

namespace platform {

Status MakeDirs(const std::string& path) {
  if (path.empty()) return Fail("empty directory name");
  for (size_t at = 1;; ++at) {
    at = path.find('/', at);
    std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return Unexpected(SystemError("mkdir " + Quote(part, kMaxQuotedName), errno));
    }
    if (at == std::string::npos) break;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return Unexpected(SystemError("stat " + Quote(path, kMaxQuotedName), errno));
  if (!S_ISDIR(st.st_mode)) return Fail("not a directory: " + Quote(path, kMaxQuotedName));
  return {};
}

Result<PendingFile> PendingFile::Write(const std::string& dir, const std::string& name,
                                       std::string_view data) {
  std::string target = dir + "/" + name;
  std::string temp = dir + "/." + name + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return Unexpected(SystemError("create " + Quote(target, kMaxQuotedName), errno));
  PendingFile file(std::move(temp), std::move(target));  // from here on removed on failure
  auto fail = [&](std::string_view what) {
    int err = errno;
    ::close(fd);
    return Unexpected(
        SystemError(std::string(what) + " " + Quote(file.target_, kMaxQuotedName), err));
  };
  if (::fchmod(fd, 0644) != 0) return fail("chmod");
  FdWriter out(fd);
  if (auto ok = out.Write(data); !ok) {
    ::close(fd);
    return Fail("write " + Quote(file.target_, kMaxQuotedName) + ": %w", ok.error());
  }
  if (::close(fd) != 0) {
    return Unexpected(SystemError("close " + Quote(file.target_, kMaxQuotedName), errno));
  }
  return file;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : temp_(std::move(other.temp_)), target_(std::move(other.target_)) {
  other.temp_.clear();
}

PendingFile::~PendingFile() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Status PendingFile::Commit() {
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    return Unexpected(SystemError("rename into " + Quote(target_, kMaxQuotedName), errno));
  }
  temp_.clear();
  return {};
}

Status RemoveFile(const std::string& dir, const std::string& name) {
  std::string path = dir + "/" + name;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Unexpected(SystemError("remove " + Quote(path, kMaxQuotedName), errno));
  }
  return {};
}

}  // namespace platform
