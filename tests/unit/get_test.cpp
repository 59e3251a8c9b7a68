#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "feeds.hpp"
#include "files.hpp"
#include "resource/dsa/dsa.hpp"
#include "scratch_dir.hpp"
#include "test_util.hpp"

namespace dsa {
namespace {

namespace fs = std::filesystem;
using platform::Result;
using platform::StringReader;
using platform::StringWriter;

item advisory(const std::string& title, std::string_view date) {
  return Advisory(title, date, "https://lists.example/" + title, "<b>" + title + "</b>");
}

rdfData sampleFeed() {
  rdfData feed;
  feed.Items = {advisory("DSA-2 b", "2024-05-07"), advisory("DSA-1 a", "2024-05-06"),
                advisory("DSA-3 \"c\"", "2024-05-07"), advisory("DSA-4 aa", "2024-05-05"), item{}};
  return feed;
}

// The messages of the dated lines of a log, each line checked for its date and time; a line
// without them, or a text that does not end in a line feed, is kept whole to fail a
// comparison.
std::vector<std::string> loggedMessages(std::string_view log) {
  static const std::regex kStamp("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
  std::vector<std::string> messages;
  while (!log.empty()) {
    size_t end = log.find('\n');
    std::string line(log.substr(0, end));
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    bool dated = end != std::string_view::npos && line.size() >= 20 &&
                 std::regex_match(line.substr(0, 20), kStamp);
    messages.push_back(dated ? line.substr(20) : line);
  }
  return messages;
}

// The names in dir, sorted: temporary files left behind show here.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class GetTest : public ScratchDirTest {
 protected:
  // Runs a get of request into dest (under the test's directory); returns stdout.
  std::string get(const std::string& request, const fs::path& dest, bool* fetched = nullptr) {
    StringReader in(request);
    StringWriter out;
    auto ok = NewResource(in, out).inItems(dest, FeedFrom([&]() -> Result<rdfData> {
                                             if (fetched) *fetched = true;
                                             return sampleFeed();
                                           }));
    EXPECT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_EQ(out.writes(), 1u);
    return out.data();
  }
};

TEST_F(GetTest, WritesTheDayAndItsAdvisories) {
  fs::path dest = dir_ / "nested" / "dsa";  // created, parents too
  std::string out = get(R"({"source":null,"version":{"date":"2024-05-07"}})", dest);
  EXPECT_EQ(out,
            R"({"version":{"date":"2024-05-07"},"metadata":[{"name":"advisory","value":"DSA-2 b"},)"
            R"({"name":"advisory","value":"DSA-3 \"c\""}]})"
            "\n");
  EXPECT_EQ(Slurp(dest / "date"), "2024-05-07\n");
  EXPECT_EQ(
      Slurp(dest / "advisories.json"),
      R"([{"title":"DSA-2 b","link":"https://lists.example/DSA-2 b","description":"<b>DSA-2 b</b>",)"
      R"("date":"2024-05-07","advisory":"DSA-2","package":null},{"title":"DSA-3 \"c\"",)"
      R"("link":"https://lists.example/DSA-3 \"c\"","description":"<b>DSA-3 \"c\"</b>",)"
      R"("date":"2024-05-07","advisory":"DSA-3","package":null}])"
      "\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dest)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"advisories.json", "date"}));  // no temporary left
  struct stat st;
  ASSERT_EQ(stat((dest / "date").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Without details, a day that has left the feed cannot be told from a day without
// advisories: the get fails, and writes nothing, rather than write an empty list.
TEST_F(GetTest, ADayThatLeftTheFeedFails) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "date") << "2001-01-01\n";
  EXPECT_EXIT(get(R"({"version":{"date":"2020-01-01"}})", dir_), testing::ExitedWithCode(1),
              FatalLine("could not get the version's advisories: the feed no longer holds "
                        "2020-01-01, so which advisories the day had is unknown; params.details "
                        "reads them from the tracker's list"));
  EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"date"});
  // A day that the feed holds, none of whose advisories counts, has none.
  std::string out =
      get(R"({"source":{"packages":["zz"]},"version":{"date":"2024-05-05"}})", dir_ / "none");
  EXPECT_EQ(out, "{\"version\":{\"date\":\"2024-05-05\"},\"metadata\":[]}\n");
  EXPECT_EQ(Slurp(dir_ / "none" / "advisories.json"), "[]\n");
}

TEST_F(GetTest, SkipDownloadWritesOnlyTheDate) {
  bool fetched = false;
  std::string out =
      get(R"({"version":{"date":"2024-05-07"},"params":{"skip_download":true}})", dir_, &fetched);
  EXPECT_FALSE(fetched);
  EXPECT_EQ(out, "{\"version\":{\"date\":\"2024-05-07\"},\"metadata\":[]}\n");
  EXPECT_EQ(Slurp(dir_ / "date"), "2024-05-07\n");
  EXPECT_FALSE(fs::exists(dir_ / "advisories.json"));

  fetched = false;
  get(R"({"version":{"date":"2024-05-07"},"params":{"skip_download":false,"other":[1]}})", dir_,
      &fetched);
  EXPECT_TRUE(fetched);
}

TEST_F(GetTest, ADestinationThatIsAFileIsAFailure) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "file") << "x";
  StringReader in(R"({"version":{"date":"2024-05-07"}})");
  StringWriter out;
  auto got = NewResource(in, out).inItems(dir_ / "file",
                                          FeedFrom([] { return Result<rdfData>(sampleFeed()); }));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "could not create destination: not a directory: \"" + (dir_ / "file").string() + "\"");
  EXPECT_EQ(out.data(), "");
}

// A get whose writes into dest are to fail: the error message, and what went to stdout.
std::string failedGet(const std::string& request, const fs::path& dest, std::string* stdout_text,
                      platform::Writer* writer = nullptr) {
  StringReader in(request);
  StringWriter out;
  auto got = NewResource(in, writer ? *writer : out).inItems(dest, FeedFrom([] {
                                                               return Result<rdfData>(sampleFeed());
                                                             }));
  *stdout_text = out.data();
  return got ? "ok" : got.error().message();
}

TEST_F(GetTest, TheFilesAreReplacedTogether) {
  const std::string get_day = R"({"version":{"date":"2024-05-07"}})";
  const std::string skip_day =
      R"({"version":{"date":"2024-05-07"},"params":{"skip_download":true}})";
  // advisories.json cannot be replaced: the old date stays, no temporary file is left.
  fs::create_directories(dir_ / "advisories.json" / "inside");
  std::ofstream(dir_ / "date") << "2024-05-06\n";
  std::string printed;
  EXPECT_EQ(failedGet(get_day, dir_, &printed), "could not write version files: rename into \"" +
                                                    (dir_ / "advisories.json").string() +
                                                    "\": Is a directory");
  EXPECT_EQ(printed, "");
  EXPECT_EQ(Slurp(dir_ / "date"), "2024-05-06\n");
  EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"advisories.json", "date"}));
  // Nor can it be removed when only the date is wanted.
  EXPECT_EQ(failedGet(skip_day, dir_, &printed), "could not write version files: remove \"" +
                                                     (dir_ / "advisories.json").string() +
                                                     "\": Is a directory");
  EXPECT_EQ(Slurp(dir_ / "date"), "2024-05-06\n");
  EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"advisories.json", "date"}));

  // A directory named advisory in the way: the get fails before its last change, and the
  // changes made before it are undone, in the day mode under skip_download (which removes
  // advisories.json) and in the advisory mode (which writes it).
  fs::remove_all(dir_ / "advisories.json");
  std::ofstream(dir_ / "advisories.json") << "old\n";
  fs::create_directories(dir_ / "advisory");
  const std::string by_advisory =
      R"({"source":{"versions":"advisory"},"version":{"date":"2024-05-07","advisory":"DSA-2"}})";
  for (const std::string& request : {skip_day, by_advisory}) {
    SCOPED_TRACE(request);
    std::string want = request == skip_day ? "remove" : "rename into";
    EXPECT_EQ(failedGet(request, dir_, &printed), "could not write version files: " + want + " \"" +
                                                      (dir_ / "advisory").string() +
                                                      "\": Is a directory");
    EXPECT_EQ(printed, "");
    EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"advisories.json", "advisory", "date"}));
    EXPECT_EQ(Slurp(dir_ / "advisories.json"), "old\n");
    EXPECT_EQ(Slurp(dir_ / "date"), "2024-05-06\n");
  }
  fs::remove(dir_ / "advisory");

  // Files of another version go when only the date is written.
  fs::remove_all(dir_ / "advisories.json");
  std::ofstream(dir_ / "advisories.json") << "[{\"date\":\"2024-05-06\"}]\n";
  std::ofstream(dir_ / "advisory") << "DSA-1\n";
  get(skip_day, dir_);
  EXPECT_EQ(Slurp(dir_ / "date"), "2024-05-07\n");
  EXPECT_EQ(namesIn(dir_), (std::vector<std::string>{"date"}));
}

TEST_F(GetTest, MetadataListsAtMostAHundredAdvisories) {
  rdfData feed;
  for (int i = 0; i < 103; ++i)
    feed.Items.push_back(advisory("DSA-" + std::to_string(i), "2024-05-07"));
  StringReader in(R"({"version":{"date":"2024-05-07"}})");
  StringWriter out;
  auto ok = NewResource(in, out).inItems(dir_, FeedFrom([&] { return Result<rdfData>(feed); }));
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  auto printed = platform::Json::parse(out.data());
  const auto& metadata = printed["metadata"];
  ASSERT_EQ(metadata.size(), 101u);
  EXPECT_EQ(metadata[99], (platform::Json{{"name", "advisory"}, {"value", "DSA-99"}}));
  EXPECT_EQ(metadata[100],
            (platform::Json{{"name", "more"}, {"value", "3 more advisories in advisories.json"}}));
  EXPECT_EQ(platform::Json::parse(Slurp(dir_ / "advisories.json")).size(), 103u);
}

// A standard output that cannot take the answer.
class FullWriter : public platform::Writer {
 public:
  platform::Status Write(std::string_view) override {
    return platform::Unexpected(platform::SystemError("write", ENOSPC));
  }
};

// Each member of source or params that is not a setting is named once on standard error, in
// a dated line, with the setting it is near; the get is otherwise the same as without it.
TEST_F(GetTest, MembersThatAreNotSettingsAreNamed) {
  const std::string version = R"("version":{"date":"2024-05-07"})";
  const std::string want_out = get("{" + version + "}", dir_ / "plain");
  struct namedCase {
    std::string members;
    std::vector<std::string> want;
  };
  std::vector<namedCase> cases = {
      {R"("source":{"pakages":["aa"],"tracker-url":"x","version":"advisory","Tracker-URL":1,)"
       R"("zzzz":{"pakages":1},"pakages":2},"source":{"pakages":3,"packages":null})",
       {R"(source member "pakages" is not a setting (did you mean "packages"?))",
        R"(source member "tracker-url" is not a setting (did you mean "tracker_url"?))",
        R"(source member "version" is not a setting (did you mean "versions"?))",
        R"(source member "Tracker-URL" is not a setting (did you mean "tracker_url"?))",
        R"(source member "zzzz" is not a setting)"}},
      // A setting of params is not one of source, nor the other way round.
      {R"("params":{"detail":true,"skip-download":false,"packages":1,"list":1},)"
       R"("source":{"details":true,"lists":true})",
       {R"(source member "details" is not a setting)", R"(source member "lists" is not a setting)",
        R"(params member "detail" is not a setting (did you mean "details"?))",
        R"(params member "skip-download" is not a setting (did you mean "skip_download"?))",
        R"(params member "packages" is not a setting)",
        R"(params member "list" is not a setting (did you mean "lists"?))"}},
      {R"("source":{"a\"b\nc":1,"feeds":"dsa"})",
       {R"(source member "a\"b\nc" is not a setting)",
        R"(source member "feeds" is not a setting (did you mean "feed"?))"}},
      // Every setting, in any case of its letters.
      {R"("source":{"Versions":"day","PACKAGES":["*"],"feed":"dsa","url":"https://m.example/f",)"
       R"("Tracker_Url":"https://m.example/l","ca_certs":null},)"
       R"("params":{"Skip_Download":false,"DETAILS":null,"Lists":null},"other":{"x":1})",
       {}},
  };
  // Past the names kept, the other members are counted in one line, in params as in source:
  // a request of a great many is neither held whole nor named line by line.
  for (std::string place : {"source", "params"}) {
    namedCase& many = cases.emplace_back(namedCase{"\"" + place + "\":{", {}});
    for (size_t i = 0; i < kMaxUnknownNames + 3; ++i) {
      std::string name = "zz" + std::to_string(i);
      many.members += "\"" + name + "\":" + (i % 7 == 0 ? "{\"zz\":1}" : "1") + ",";
      if (i < kMaxUnknownNames) {
        many.want.push_back(place + " member \"" + name + "\" is not a setting");
      }
      if (i == 1) many.members += "\"zz0\":2,";  // named once
    }
    many.members += "\"zzz\":null}";
    many.want.push_back("4 more members of " + place + " are not settings");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    testing::internal::CaptureStderr();
    std::string out = get("{" + c.members + "," + version + "}", dir_ / "dest");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, want_out);
    EXPECT_EQ(loggedMessages(err), c.want);
  }
}

TEST_F(GetTest, AFailedWriteOfTheAnswerSaysSo) {
  FullWriter full;
  std::string printed;
  EXPECT_EQ(failedGet(R"({"version":{"date":"2024-05-07"}})", dir_, &printed, &full),
            "could not write output for Concourse: could not write the response to standard "
            "output: write: No space left on device");
}

TEST(GetDeathTest, BadRequestsEndTheRun) {
  struct {
    std::string in, message;
  } cases[] = {
      {"{}",
       "could not interpret version from Concourse as date: the request carries no "
       "version date"},
      {R"({"version":{"date":"2024-02-30"}})",
       "could not interpret version from Concourse as date: could not parse date: parsing time "
       "\"2024-02-30\": day out of range"},
      {R"({"version":{"date":"2024-05-07"},"params":{"skip_download":"yes"}})",
       "could not parse input from Concourse: could not decode Concourse input: cannot decode a "
       "string as \"params.skip_download\": want a boolean or null"},
      {R"({"version":{"date":"2024-05-07"},"params":[]})",
       "could not parse input from Concourse: could not decode Concourse input: cannot decode an "
       "array as \"params\": want an object or null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EXIT(
        {
          StringReader in(c.in);
          StringWriter out;
          NewResource(in, out).inItems("/nonexistent/never",
                                       FeedFrom([]() -> Result<rdfData> { std::abort(); }));
        },
        testing::ExitedWithCode(1), FatalLine(c.message));
  }
}

TEST(CheckParamsTest, ACheckIgnoresParams) {
  StringReader in(R"({"params":"anything","version":{"date":"2024-05-07"}})");
  StringWriter out;
  auto got = NewResource(in, out).readCheckInput();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->Version.Date, "2024-05-07");
}

}  // namespace
}  // namespace dsa
