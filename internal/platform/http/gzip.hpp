// Strict gzip decoding (RFC 1952) on zlib: every member must end with a good trailer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"

struct z_stream_s;  // zlib's stream state, which only gzip.cpp looks into

namespace platform {

class GzipInflater {
 public:
  // Output past limit bytes in all is refused with "response body exceeds N MiB".
  explicit GzipInflater(size_t limit);
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // Decodes from the front of in into out[0, cap), dropping from in what it has consumed;
  // returns how many bytes it wrote. 0 means that in is used up and nothing decoded is
  // held back; otherwise call again, with more input or the same.
  Result<size_t> Inflate(std::string_view& in, char* out, size_t cap);
  // Decodes the next piece of the compressed stream, appending to out.
  Status Feed(std::string_view in, std::string& out);
  // Fails unless the stream ended exactly at the end of a member.
  Status Finish();

 private:
  std::unique_ptr<z_stream_s> z_;
  bool ready_ = false;
  bool in_member_ = false;  // a member has begun and its trailer is still to come
  bool held_ = false;       // zlib may hold decoded bytes that did not fit the last output
  size_t limit_;
  size_t total_ = 0;  // bytes written so far
};

}  // namespace platform
