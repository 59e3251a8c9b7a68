// Byte streams over which a resource speaks: the process's standard streams, or memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to size bytes, blocking until at least one has arrived; 0 means end of input.
  virtual Result<size_t> Read(char* buf, size_t size) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data, handing it over in one write where the stream allows.
  virtual Status Write(std::string_view data) = 0;
};

// A file descriptor that the process already holds; it is neither opened nor closed here.
class FdReader : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<size_t> Read(char* buf, size_t size) override;

 private:
  int fd_;
};

class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Status Write(std::string_view data) override;

 private:
  int fd_;
};

// Memory streams, for tests and tools.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t size) override;

 private:
  std::string data_;
  size_t at_ = 0;
};

class StringWriter : public Writer {
 public:
  Status Write(std::string_view data) override;
  const std::string& data() const { return data_; }
  size_t writes() const { return writes_; }

 private:
  std::string data_;
  size_t writes_ = 0;
};

// The error of a failed system call: "<what>: <strerror(errno)>".
Error SystemError(std::string_view what, int err);

}  // namespace platform
