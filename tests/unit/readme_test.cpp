// The README's examples of a get's output are what the feed as published on 7 May 2024
// (tests/data) really gives: a user compares them with what a pipeline shows.
#include <gtest/gtest.h>

#include "feeds.hpp"
#include "files.hpp"
#include "resource/dsa/dsa.hpp"
#include "scratch_dir.hpp"

namespace dsa {
namespace {

using platform::Result;

using ReadmeTest = ScratchDirTest;

TEST_F(ReadmeTest, TheGetExamplesAreWhatThePublishedFeedGives) {
  rdfData feed;
  ASSERT_TRUE(unmarshalRdf(Fixture("dsa-2024-05-07.xml"), feed).has_value());
  const std::string readme = Slurp(std::string(KESTREL_TEST_DATA) + "/../../README.md");
  ASSERT_FALSE(readme.empty());
  struct {
    std::string request;
    bool output, advisories_json;  // which of them the README shows
  } cases[] = {
      {R"({"source":{},"version":{"date":"2024-05-06"}})", true, false},
      {R"({"source":{"versions":"advisory"},"version":{"date":"2024-05-06","advisory":"DSA-5680-1"}})",
       true, false},
      // The quick start's.
      {R"({"source":{"versions":"advisory"},"version":{"date":"2024-05-06","advisory":"DSA-5681-1"}})",
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    platform::StringReader in(c.request);
    platform::StringWriter out;
    const std::string dest = dir_ / "get";
    ASSERT_TRUE(NewResource(in, out)
                    .inItems(dest, FeedFrom([&] { return Result<rdfData>(feed); }))
                    .has_value());
    // The output as a line of a code block; advisories.json as code in the text.
    if (c.output) {
      EXPECT_NE(readme.find("\n    " + out.data()), std::string::npos) << out.data();
    }
    if (c.advisories_json) {
      std::string json = Slurp(dest + "/advisories.json");
      json.pop_back();  // the line feed
      EXPECT_NE(readme.find("`" + json + "`"), std::string::npos) << json;
    }
  }
}

}  // namespace
}  // namespace dsa
