// The examples of a get's output in the README and in docs/ are what the feed as published
// on 7 May 2024 (tests/data) really gives: a user compares them with what a pipeline shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "feeds.hpp"
#include "files.hpp"
#include "resource/dsa/dsa.hpp"
#include "scratch_dir.hpp"

namespace dsa {
namespace {

using platform::Result;

using ReadmeTest = ScratchDirTest;

// README.md and every file of docs/, in that order (docs/ by name), one after the other.
std::string readmeAndDocs() {
  const std::filesystem::path root = std::filesystem::path(KESTREL_TEST_DATA) / ".." / "..";
  std::vector<std::filesystem::path> docs;
  for (const auto& entry : std::filesystem::directory_iterator(root / "docs")) {
    if (entry.path().extension() == ".md") docs.push_back(entry.path());
  }
  std::sort(docs.begin(), docs.end());
  std::string text = Slurp(root / "README.md");
  for (const auto& doc : docs) text += "\n" + Slurp(doc);
  return text;
}

TEST_F(ReadmeTest, TheGetExamplesAreWhatThePublishedFeedGives) {
  rdfData feed;
  ASSERT_TRUE(unmarshalRdf(Fixture("dsa-2024-05-07.xml"), feed).has_value());
  const std::string readme = readmeAndDocs();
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

// The table of settings has one row for each member that the readers take, and no other:
// a setting added, renamed or removed in the code must be so in the table too. Rows are
// read from docs/ as well, so that a second table would show as rows twice.
TEST(ReadmeTableTest, ItsRowsAreTheSettingsTheReadersTake) {
  const std::string readme = readmeAndDocs();
  std::vector<std::string> rows, want;
  for (size_t at = 0; (at = readme.find("\n| `", at)) != std::string::npos;) {
    at += 4;
    std::string name = readme.substr(at, readme.find('`', at) - at);
    if (name.starts_with("source.") || name.starts_with("params.")) rows.push_back(name);
  }
  for (std::string_view name : sourceSettingNames()) want.push_back("source." + std::string(name));
  for (std::string_view name : getParamNames()) want.push_back("params." + std::string(name));
  EXPECT_EQ(rows, want);
}

}  // namespace
}  // namespace dsa
