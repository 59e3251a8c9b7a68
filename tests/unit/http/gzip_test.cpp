// Strict gzip decoding: whole streams only, in any pieces, within the bound.
#include "platform/http/gzip.hpp"

#include <gtest/gtest.h>

#include "gzip_of.hpp"

namespace platform {
namespace {

// Decodes data fed in pieces of the given size; the error message or the text.
std::string inflate(const std::string& data, size_t piece, size_t limit = 1 << 20) {
  GzipInflater g(limit);
  std::string out;
  for (size_t at = 0; at < data.size(); at += piece) {
    if (auto ok = g.Feed(std::string_view(data).substr(at, piece), out); !ok) {
      return "error: " + ok.error().message();
    }
  }
  if (auto ok = g.Finish(); !ok) return "error: " + ok.error().message();
  return out;
}

TEST(GzipTest, DecodesStrictly) {
  std::string doc = "<rdf:RDF>" + std::string(100000, 'x') + "</rdf:RDF>";
  std::string gz = GzipOf(doc);
  std::string two = GzipOf("first ") + GzipOf("second");
  struct {
    std::string name, in, want;
  } cases[] = {
      {"whole", gz, doc},
      {"empty stream", "", ""},
      {"two members", two, "first second"},
      {"trailer missing", gz.substr(0, gz.size() - 8), "error: gzip: unexpected EOF"},
      {"cut in the middle", gz.substr(0, gz.size() / 2), "error: gzip: unexpected EOF"},
      {"bad trailer", gz.substr(0, gz.size() - 1) + "\x01", "error: gzip: incorrect length check"},
      {"junk after the stream", gz + "junk", "error: gzip: incorrect header check"},
      {"not gzip at all", doc, "error: gzip: incorrect header check"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{1 << 20}}) {
      SCOPED_TRACE(c.name + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(inflate(c.in, piece), c.want);
    }
  }
}

TEST(GzipTest, OutputIsBounded) {
  std::string bomb = GzipOf(std::string(8 << 20, '\0'));
  EXPECT_EQ(inflate(bomb, 4096, 4 << 20), "error: response body exceeds 4 MiB");
  EXPECT_EQ(inflate(bomb, 4096, 8 << 20).size(), size_t{8} << 20);
}

}  // namespace
}  // namespace platform
