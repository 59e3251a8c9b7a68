#include "platform/io.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

Error SystemError(std::string_view what, int err) {
  return Error(std::string(what) + ": " + std::strerror(err));
}

Result<size_t> FdReader::Read(char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Unexpected(SystemError("read", errno));
  }
}

Status FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Unexpected(SystemError("write", errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<size_t> StringReader::Read(char* buf, size_t size) {
  size_t n = std::min(size, data_.size() - at_);
  std::memcpy(buf, data_.data() + at_, n);
  at_ += n;
  return n;
}

Status StringWriter::Write(std::string_view data) {
  data_ += data;
  ++writes_;
  return {};
}

}  // namespace platform
