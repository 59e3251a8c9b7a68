/*
 * Streams gzip data through one zlib state that lives as long as the object. Feed loops over
 * Inflate, which carries in_member_, held_ and total_ from call to call, so the input may be split
 * at any byte. Finish comes last, once the input is used up, and tells a whole stream from a cut
 * one by in_member_.
 */
#include "platform/http/gzip.hpp"

#include <zlib.h>

#include <algorithm>

namespace platform {

GzipInflater::GzipInflater(size_t limit) : z_(std::make_unique<z_stream>()), limit_(limit) {
  // 16 + 15: a gzip wrapper only (no zlib or raw streams), with the largest window.
  ready_ = inflateInit2(z_.get(), 16 + MAX_WBITS) == Z_OK;
}

GzipInflater::~GzipInflater() {
  if (ready_) inflateEnd(z_.get());
}

Result<size_t> GzipInflater::Inflate(std::string_view& in, char* out, size_t cap) {
  if (!ready_) return Fail("gzip: cannot start the decoder");
  size_t produced = 0;
  // With held_ set the loop runs even on empty input, so decoded bytes left over from a full
  // output are fetched before 0 is returned.
  while ((!in.empty() || held_) && produced < cap) {
    // A new member may follow the previous one; anything else after it is junk.
    if (!in.empty()) in_member_ = true;
    z_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_->avail_in = static_cast<uInt>(std::min<size_t>(in.size(), 1u << 30));
    z_->next_out = reinterpret_cast<Bytef*>(out + produced);
    z_->avail_out = static_cast<uInt>(std::min<size_t>(cap - produced, 1u << 30));
    uInt in_before = z_->avail_in, out_before = z_->avail_out;
    int rc = inflate(z_.get(), Z_NO_FLUSH);
    size_t used = in_before - z_->avail_in, n = out_before - z_->avail_out;
    in.remove_prefix(used);
    held_ = z_->avail_out == 0;
    // Output that exactly filled the buffer sets held_ with nothing behind it; the next pass then
    // ends here, which is no error once in is empty.
    if (rc == Z_BUF_ERROR && used == 0 && n == 0) {
      held_ = false;
      if (in.empty()) break;
      return Fail("gzip: decoding made no progress");
    }
    // total_ stays at or below limit_, so this subtraction cannot wrap.
    if (n > limit_ - total_) {
      return Fail("response body exceeds " + std::to_string(limit_ >> 20) + " MiB");
    }
    total_ += n;
    produced += n;
    if (rc == Z_STREAM_END) {
      in_member_ = false;
      held_ = false;
      inflateReset(z_.get());
    } else if (rc == Z_DATA_ERROR) {
      return Fail(std::string("gzip: ") + (z_->msg ? z_->msg : "invalid data"));
    } else if (rc == Z_MEM_ERROR) {
      return Fail("gzip: out of memory");
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return Fail("gzip: decoding failed");
    }
  }
  return produced;
}

Status GzipInflater::Feed(std::string_view in, std::string& out) {
  char buf[64 * 1024];
  for (;;) {
    auto n = Inflate(in, buf, sizeof buf);
    if (!n) return Propagate(n);
    if (*n == 0) return {};
    out.append(buf, *n);
  }
}

Status GzipInflater::Finish() {
  if (in_member_) return Fail("gzip: unexpected EOF");
  return {};
}

}  // namespace platform
