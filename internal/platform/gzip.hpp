// Strict gzip decoding (RFC 1952) on zlib: every member must end with a good trailer.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

class GzipInflater {
 public:
  // Output that would take out past limit bytes is refused.
  explicit GzipInflater(size_t limit);
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // Decodes the next piece of the compressed stream, appending to out.
  Status Feed(std::string_view in, std::string& out);
  // Fails unless the stream ended exactly at the end of a member.
  Status Finish();

 private:
  z_stream z_{};
  bool ready_ = false;
  bool in_member_ = false;  // a member has begun and its trailer is still to come
  size_t limit_;
};

}  // namespace platform
