// A document in memory as a body that arrives in pieces, as libcurl hands a body on.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "platform/io.hpp"

// Hands data out in pieces of `piece` bytes each, or, given `split`, in two cut there. The
// data is not copied: it must outlive the reader.
class PieceReader : public platform::Reader {
 public:
  PieceReader(std::string_view data, size_t piece, size_t split = std::string::npos)
      : data_(data), piece_(piece), split_(split) {}
  // From offset at on, every read fails with message, as a source that breaks off does;
  // the bytes before at are handed out as they would be.
  void ForceError(size_t at, std::string message) {
    fail_at_ = at;
    fail_message_ = std::move(message);
  }
  platform::Result<size_t> Read(char* buf, size_t size) override {
    if (at_ >= fail_at_) return platform::Fail(fail_message_);
    size_t end = split_ == std::string::npos ? at_ + piece_ : at_ < split_ ? split_ : data_.size();
    size_t n = std::min({size, end - at_, data_.size() - at_, fail_at_ - at_});
    std::copy_n(data_.data() + at_, n, buf);
    at_ += n;
    return n;
  }

 private:
  std::string_view data_;
  size_t piece_, split_, at_ = 0;
  size_t fail_at_ = std::string::npos;
  std::string fail_message_;
};
