#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/io.hpp"

namespace platform {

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

namespace {

// A name in the directory of path, hidden, unused: "dir/.NAME" and suffix.
std::string besidePath(const std::string& path, std::string_view suffix) {
  size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + std::string(suffix);
}

}  // namespace

FileChanges::~FileChanges() {
  for (change& c : changes_) {
    if (c.fd >= 0) ::close(c.fd);
    if (!c.temp.empty()) ::unlink(c.temp.c_str());
    if (!c.backup.empty()) ::unlink(c.backup.c_str());  // its file is still in place
  }
  if (committed_) return;
  for (auto d = made_dirs_.rbegin(); d != made_dirs_.rend(); ++d) ::rmdir(d->c_str());
}

Status FileChanges::makeDirs(const std::string& dir) {
  if (dir.empty()) return Fail("empty directory name");
  for (size_t at = 1;; ++at) {
    at = dir.find('/', at);
    std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0755) == 0) {
      made_dirs_.push_back(part);
    } else if (errno != EEXIST) {
      return Unexpected(SystemError("mkdir " + Quote(part, kMaxQuotedName), errno));
    }
    if (at == std::string::npos) break;
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0)
    return Unexpected(SystemError("stat " + Quote(dir, kMaxQuotedName), errno));
  if (!S_ISDIR(st.st_mode)) return Fail("not a directory: " + Quote(dir, kMaxQuotedName));
  return {};
}

Result<Writer*> FileChanges::Open(const std::string& name) {
  std::string path = dir_ + "/" + name;
  if (auto ok = makeDirs(path.substr(0, path.rfind('/'))); !ok) return Propagate(ok);
  change& c = changes_.emplace_back();
  c.path = path;
  c.temp = besidePath(path, ".XXXXXX");
  c.fd = ::mkstemp(c.temp.data());
  if (c.fd < 0) {
    int err = errno;
    c.temp.clear();
    return Unexpected(SystemError("create " + Quote(path, kMaxQuotedName), err));
  }
  if (::fchmod(c.fd, 0644) != 0) {
    return Unexpected(SystemError("chmod " + Quote(path, kMaxQuotedName), errno));
  }
  c.writer = std::make_unique<FdWriter>(c.fd);
  return c.writer.get();
}

Status FileChanges::Write(const std::string& name, std::string_view data) {
  auto writer = Open(name);
  if (!writer) return Propagate(writer);
  if (auto ok = (*writer)->Write(data); !ok) {
    return Fail("write " + Quote(changes_.back().path, kMaxQuotedName) + ": %w", ok.error());
  }
  return {};
}

void FileChanges::Remove(const std::string& name) {
  change& c = changes_.emplace_back();
  c.path = dir_ + "/" + name;
}

Status FileChanges::apply(change& c) {
  struct stat st;
  bool exists = ::lstat(c.path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT && errno != ENOTDIR) {
    return Unexpected(SystemError("stat " + Quote(c.path, kMaxQuotedName), errno));
  }
  if (c.temp.empty()) {
    if (!exists) return {};
    if (S_ISDIR(st.st_mode)) {
      return Unexpected(SystemError("remove " + Quote(c.path, kMaxQuotedName), EISDIR));
    }
  }
  // The old file, kept by a second name until the end; a directory in the way is not a
  // file to keep, and the rename below fails on it.
  if (exists && !S_ISDIR(st.st_mode)) {
    for (int n = 0;; ++n) {
      std::string backup =
          besidePath(c.path, ".old." + std::to_string(::getpid()) + "." + std::to_string(n));
      if (::link(c.path.c_str(), backup.c_str()) == 0) {
        c.backup = std::move(backup);
        break;
      }
      if (errno != EEXIST || n == 100) {
        return Unexpected(SystemError("link " + Quote(c.path, kMaxQuotedName), errno));
      }
    }
  }
  if (c.temp.empty()) {
    if (::unlink(c.path.c_str()) != 0) {
      return Unexpected(SystemError("remove " + Quote(c.path, kMaxQuotedName), errno));
    }
  } else {
    if (::rename(c.temp.c_str(), c.path.c_str()) != 0) {
      return Unexpected(SystemError("rename into " + Quote(c.path, kMaxQuotedName), errno));
    }
    c.temp.clear();
  }
  c.made = true;
  return {};
}

Error FileChanges::undo(Error failure) {
  std::string message = failure.message();
  for (auto c = changes_.rbegin(); c != changes_.rend(); ++c) {
    if (!c->made) continue;
    bool back = c->backup.empty() ? ::unlink(c->path.c_str()) == 0 || errno == ENOENT
                                  : ::rename(c->backup.c_str(), c->path.c_str()) == 0;
    if (!back) {
      message += "; and could not put back " + Quote(c->path, kMaxQuotedName) + ": " +
                 std::strerror(errno);
    }
    c->backup.clear();  // put back, or else kept under its second name
  }
  return Error(message);
}

Status FileChanges::Commit() {
  for (change& c : changes_) {
    if (c.fd < 0) continue;
    int fd = std::exchange(c.fd, -1);
    if (::close(fd) != 0) {
      return Unexpected(SystemError("close " + Quote(c.path, kMaxQuotedName), errno));
    }
  }
  for (change& c : changes_) {
    if (auto ok = apply(c); !ok) return Unexpected(undo(ok.error()));
  }
  for (change& c : changes_) {
    if (!c.backup.empty()) ::unlink(std::exchange(c.backup, "").c_str());
  }
  committed_ = true;
  return {};
}

}  // namespace platform
