#include "platform/gzip.hpp"

#include "platform/io.hpp"

namespace platform {

GzipInflater::GzipInflater(size_t limit) : limit_(limit) {
  // 16 + 15: a gzip wrapper only (no zlib or raw streams), with the largest window.
  ready_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
}

GzipInflater::~GzipInflater() {
  if (ready_) inflateEnd(&z_);
}

Status GzipInflater::Feed(std::string_view in, std::string& out) {
  if (!ready_) return Fail("gzip: cannot start the decoder");
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z_.avail_in = static_cast<uInt>(in.size());
  char buf[64 * 1024];
  while (z_.avail_in > 0) {
    // A new member may follow the previous one; anything else after it is junk.
    in_member_ = true;
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    z_.avail_out = sizeof buf;
    uInt before = z_.avail_in;
    int rc = inflate(&z_, Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR && z_.avail_in == before && z_.avail_out == sizeof buf) {
      return Fail("gzip: decoding made no progress");
    }
    size_t n = sizeof buf - z_.avail_out;
    if (auto ok = AppendWithin(out, std::string_view(buf, n), limit_); !ok) return ok;
    if (rc == Z_STREAM_END) {
      in_member_ = false;
      inflateReset(&z_);
    } else if (rc == Z_DATA_ERROR) {
      return Fail(std::string("gzip: ") + (z_.msg ? z_.msg : "invalid data"));
    } else if (rc == Z_MEM_ERROR) {
      return Fail("gzip: out of memory");
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return Fail("gzip: decoding failed");
    }
  }
  return {};
}

Status GzipInflater::Finish() {
  if (in_member_) return Fail("gzip: unexpected EOF");
  return {};
}

}  // namespace platform
