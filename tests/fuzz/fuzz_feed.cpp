// The feed decoder on bytes as a response body: plain, gzip-wrapped (which must decode the
// same), and raw bytes through the strict gzip decoder. Every decoded date is a real day,
// and a body cut in two, at a point the input chooses, decodes exactly as the whole body.
//
// Input: one byte choosing the way (its value modulo 3), two bytes choosing the cut (an
// offset modulo the body's length plus one, big-endian), then the body.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gzip_of.hpp"
#include "platform/gzip.hpp"
#include "resource/dsa/dsa.hpp"

namespace {

// Hands out a text in two pieces, cut at `cut`.
class CutReader : public platform::Reader {
 public:
  CutReader(std::string_view data, size_t cut) : data_(data), cut_(cut) {}
  platform::Result<size_t> Read(char* buf, size_t size) override {
    size_t end = at_ < cut_ ? cut_ : data_.size();
    size_t n = std::min(size, end - at_);
    std::memcpy(buf, data_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string_view data_;
  size_t cut_, at_ = 0;
};

// What a decode gives, as text: the error message, or every item.
std::string outcome(platform::Status ok, const dsa::rdfData& feed) {
  if (!ok) {
    if (ok.error().message().empty()) std::abort();
    return ok.error().message();
  }
  std::string out = "ok\n" + feed.Channel.Title + "\n";
  for (const auto& li : feed.Channel.Items.RdfSeq.Items) out += li.Resource + "\n";
  for (const auto& it : feed.Items) {
    out += it.String() + "\n";
    if (!it.Date) continue;
    std::string text = it.Date->String();
    auto again = dsa::parseISODate(text);
    if (!again || *again != it.Date->date) std::abort();
  }
  dsa::collectDates(feed);
  return out;
}

// Decodes body whole and cut in two; the two must give the same.
std::string decode(std::string_view body, size_t cut) {
  dsa::rdfData whole;
  std::string want = outcome(dsa::unmarshalRdf(body, whole), whole);
  dsa::rdfData pieces;
  dsa::itemConsumer all{{true, true, true}, [&](dsa::item& it) -> platform::Status {
                          pieces.Items.push_back(std::move(it));
                          return {};
                        }};
  CutReader in(body, cut);
  if (outcome(dsa::decodeRdf(in, all, &pieces.Channel), pieces) != want) std::abort();
  // A check's decode, without channel or texts, gives the same dates, or the same error (a
  // text too long to read fails only where it is read, and no input here comes near one).
  std::vector<std::string> dates, check_dates;
  for (const auto& it : whole.Items) dates.push_back(it.Date ? it.Date->String() : "");
  dsa::itemConsumer check{{false, false, false}, [&](dsa::item& it) -> platform::Status {
                            check_dates.push_back(it.Date ? it.Date->String() : "");
                            return {};
                          }};
  CutReader again(body, cut);
  auto ok = dsa::decodeRdf(again, check, nullptr);
  if (want.starts_with("ok\n") ? !ok || check_dates != dates : ok || ok.error().message() != want) {
    std::abort();
  }
  return want;
}

// Inflates gz whole, or in two pieces cut at cut; the error message or "".
std::string inflate(std::string_view gz, size_t cut, std::string& out) {
  platform::GzipInflater g(1 << 20);
  cut = std::min(cut, gz.size());
  auto ok = g.Feed(gz.substr(0, cut), out);
  if (ok) ok = g.Feed(gz.substr(cut), out);
  if (ok) ok = g.Finish();
  if (out.size() > (1 << 20)) std::abort();
  return ok ? "" : ok.error().message();
}

std::string inflateAll(std::string_view gz, size_t cut, bool* ok) {
  std::string whole, pieces;
  std::string error = inflate(gz, gz.size(), whole);
  // What came out before a failure is not compared: it is never used.
  if (inflate(gz, cut, pieces) != error || (error.empty() && pieces != whole)) std::abort();
  *ok = error.empty();
  return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 3, size - 3);
  size_t cut = ((size_t{data[1]} << 8) | data[2]) % (body.size() + 1);
  switch (data[0] % 3) {
    case 0:
      decode(body, cut);
      break;
    case 1: {
      bool ok = false;
      std::string gz = GzipOf(body);
      std::string plain = inflateAll(gz, cut % (gz.size() + 1), &ok);
      if (!ok || plain != body) std::abort();
      if (decode(plain, cut) != decode(body, cut)) std::abort();
      break;
    }
    default: {
      bool ok = false;
      std::string plain = inflateAll(body, cut, &ok);
      if (ok) decode(plain, cut % (plain.size() + 1));
      break;
    }
  }
  return 0;
}
