// A document in memory as a body that arrives in pieces, as libcurl hands a body on.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/io.hpp"

// Hands data out in pieces of `piece` bytes each, or, given `split`, in two cut there. The
// data is not copied: it must outlive the reader.
class PieceReader : public platform::Reader {
 public:
  PieceReader(std::string_view data, size_t piece, size_t split = std::string::npos)
      : data_(data), piece_(piece), split_(split) {}
  platform::Result<size_t> Read(char* buf, size_t size) override {
    size_t end = split_ == std::string::npos ? at_ + piece_ : at_ < split_ ? split_ : data_.size();
    size_t n = std::min({size, end - at_, data_.size() - at_});
    std::copy_n(data_.data() + at_, n, buf);
    at_ += n;
    return n;
  }

 private:
  std::string_view data_;
  size_t piece_, split_, at_ = 0;
};
