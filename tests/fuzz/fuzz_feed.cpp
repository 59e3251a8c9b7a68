// The feed decoder on bytes as a response body: plain, gzip-wrapped (which must decode the
// same), and raw bytes through the strict gzip decoder. Every decoded date is a real day.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gzip_of.hpp"
#include "platform/gzip.hpp"
#include "resource/dsa/dsa.hpp"

namespace {

// Decodes body and checks what came out; the error message, or "" on success.
std::string decode(std::string_view body) {
  dsa::rdfData feed;
  auto ok = dsa::unmarshalRdf(body, feed);
  if (!ok) {
    if (ok.error().message().empty()) std::abort();
    return ok.error().message();
  }
  for (const auto& it : feed.Items) {
    if (!it.Date) continue;
    std::string text = it.Date->String();
    auto again = dsa::parseISODate(text);
    if (!again || *again != it.Date->date) std::abort();
  }
  dsa::collectDates(feed);
  return "";
}

std::string inflateAll(std::string_view gz, bool* ok) {
  platform::GzipInflater g(1 << 20);
  std::string out;
  *ok = g.Feed(gz, out).has_value() && g.Finish().has_value();
  if (out.size() > (1 << 20)) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      decode(body);
      break;
    case 1: {
      bool ok = false;
      std::string plain = inflateAll(GzipOf(body), &ok);
      if (!ok || plain != body) std::abort();
      if (decode(plain) != decode(body)) std::abort();
      break;
    }
    default: {
      bool ok = false;
      std::string plain = inflateAll(body, &ok);
      if (ok) decode(plain);
      break;
    }
  }
  return 0;
}
