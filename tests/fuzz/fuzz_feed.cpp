// The feed decoder on bytes as a response body: plain, gzip-wrapped (which must decode the
// same), and raw bytes through the strict gzip decoder. Every decoded date is a real day,
// and a body cut in two, at a point the input chooses, or handed out in small pieces,
// decodes exactly as the whole body, for the consumer the input chooses (which texts it
// reads, and whether it takes the channel): what that consumer does not read the reader
// passes over by itself, so a piece may end inside an element passed over.
//
// Input: one byte choosing the way (its value modulo 3) and the consumer (its value divided
// by 3, modulo 16: bits for title, link, description and channel), two bytes choosing the
// cut (an offset modulo the body's length plus one, big-endian), then the body.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gzip_of.hpp"
#include "piece_reader.hpp"
#include "platform/http/gzip.hpp"
#include "resource/dsa/dsa.hpp"

namespace {

struct Consumer {
  dsa::itemNeeds needs;
  bool channel;
};

// What a decode gives, as text: the error message, or the channel and every item, with
// what the consumer does not read left out.
std::string outcome(platform::Status ok, const dsa::rdfData& feed, const Consumer& c) {
  if (!ok) {
    if (ok.error().message().empty()) std::abort();
    return ok.error().message();
  }
  std::string out = "ok\n";
  if (c.channel) {
    out += feed.Channel.Title + "\n";
    for (const auto& li : feed.Channel.Items.RdfSeq.Items) out += li.Resource + "\n";
  }
  for (auto it : feed.Items) {
    if (!c.needs.title) it.Title.clear();
    if (!c.needs.link) it.Link.clear();
    if (!c.needs.description) it.Description.clear();
    out += it.String() + "\n";
    if (!it.Date) continue;
    std::string text = it.Date->String();
    auto again = dsa::parseISODate(text);
    if (!again || *again != it.Date->date) std::abort();
  }
  dsa::collectDates(feed);
  return out;
}

std::string decodeAs(platform::Reader& in, const Consumer& c) {
  dsa::rdfData feed;
  dsa::itemConsumer take{c.needs, [&](dsa::item& it) -> platform::Status {
                           feed.Items.push_back(std::move(it));
                           return {};
                         }};
  return outcome(dsa::decodeRdf(in, take, c.channel ? &feed.Channel : nullptr), feed, c);
}

// Decodes body whole, then for consumer c cut in two and in small pieces; all must give the
// same (a text too long to read fails only where it is read, and no input here comes near
// one). Returns what the whole gives.
std::string decode(std::string_view body, size_t cut, const Consumer& c) {
  dsa::rdfData whole;
  auto ok = dsa::unmarshalRdf(body, whole);
  std::string want = outcome(ok, whole, c);
  PieceReader two(body, 0, cut);
  if (decodeAs(two, c) != want) std::abort();
  PieceReader small(body, 1 + cut % 13);
  if (decodeAs(small, c) != want) std::abort();
  return outcome(ok, whole, {{true, true, true}, true});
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
  unsigned bits = data[0] / 3 % 16;
  Consumer c{{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0}, (bits & 8) != 0};
  switch (data[0] % 3) {
    case 0:
      decode(body, cut, c);
      break;
    case 1: {
      bool ok = false;
      std::string gz = GzipOf(body);
      std::string plain = inflateAll(gz, cut % (gz.size() + 1), &ok);
      if (!ok || plain != body) std::abort();
      decode(plain, cut, c);
      break;
    }
    default: {
      bool ok = false;
      std::string plain = inflateAll(body, cut, &ok);
      if (ok) decode(plain, cut % (plain.size() + 1), c);
      break;
    }
  }
  return 0;
}
