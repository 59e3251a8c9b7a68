/*
 * Runs the check half of the resource over in-memory streams and compares what it writes, returns
 * or dies with. Requests go in through a StringReader, feeds are built by feedOf and handed over
 * wrapped by FeedFrom, and the answer is read back from a StringWriter. Failures take two routes:
 * a write that fails comes back as an error value, while a bad request or an unobtainable feed
 * ends the process with code 1. Those fatal cases therefore run as death tests, in a child process
 * whose error output is matched by FatalLine.
 */
#include <gtest/gtest.h>

#include "feeds.hpp"
#include "resource/dsa/dsa.hpp"
#include "test_util.hpp"

namespace dsa {
namespace {

using namespace std::chrono;
using platform::Error;
using platform::Result;
using platform::Status;
using platform::StringReader;
using platform::StringWriter;

// The date must be a day that parseISODate accepts, because the result is dereferenced without a
// check. The other fields keep their defaults.
item dated(std::string_view date) {
  item it;
  it.Date = dcDate{*parseISODate(date)};
  return it;
}

rdfData feedOf(std::initializer_list<std::string_view> dates) {
  rdfData feed;
  for (auto d : dates) feed.Items.push_back(dated(d));
  return feed;
}

class FailingWriter : public platform::Writer {
 public:
  // The text is dropped and the same error returned on each call, so the tests can follow this
  // message through the layers above it.
  Status Write(std::string_view) override { return platform::Unexpected(Error("write: no space")); }
};

// Order and repeats in the feed must not matter: the last case gives five dates, 2024-01-02 among
// them twice, and wants four. An empty feed still gives an empty array and a line feed.
TEST(CheckTest, ListsEveryDistinctDateOldestFirst) {
  struct {
    rdfData feed;
    std::string want;
  } cases[] = {
      {feedOf({}), "[]\n"},
      {feedOf({"2023-03-04", "2023-03-01", "2023-03-01"}),
       "[{\"date\":\"2023-03-01\"},{\"date\":\"2023-03-04\"}]\n"},
      {feedOf({"2024-01-02", "1999-12-31", "2024-01-01", "2024-01-02", "0000-01-01"}),
       "[{\"date\":\"0000-01-01\"},{\"date\":\"1999-12-31\"},{\"date\":\"2024-01-01\"},"
       "{\"date\":\"2024-01-02\"}]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // The version asked for never narrows the answer.
    StringReader in(R"({"source":{},"version":{"date":"2030-01-01"}})");
    StringWriter out;
    Resource r = NewResource(in, out);
    ASSERT_TRUE(r.checkItems(FeedFrom([&]() -> Result<rdfData> { return c.feed; })).has_value());
    EXPECT_EQ(out.data(), c.want);
    // The array and its line feed go out together in a single write.
    EXPECT_EQ(out.writes(), 1u);
  }
}

// Each object such as {"date":"2023-03-01"} takes 21 bytes; two of them, a comma, two brackets and
// the line feed make 42 + 1 + 2 + 1 = 46.
TEST(CheckTest, ExampleResponseIsFortySixBytes) {
  StringReader in("{}");
  StringWriter out;
  ASSERT_TRUE(NewResource(in, out).writeCheckOutput({"2023-03-01", "2023-03-04"}).has_value());
  EXPECT_EQ(out.data().size(), 46u);
}

TEST(CheckTest, ItemsWithoutADateArePassedOver) {
  rdfData feed = feedOf({"2023-03-02"});
  // The undated item goes first, so passing over it must not stop the walk before the dated one.
  feed.Items.insert(feed.Items.begin(), item{});
  EXPECT_EQ(collectDates(feed), std::vector<std::string>{"2023-03-02"});
  EXPECT_EQ(item{}.String(), "Item[Title: \nLink: \nDescription: \nDate: <nil>]");
}

// A check's answer and its silence on success do not change for members that are not
// settings; only a get names them.
TEST(CheckTest, MembersThatAreNotSettingsChangeNothing) {
  auto run = [](const std::string& request) {
    StringReader in(request);
    StringWriter out;
    // gtest allows one stderr capture at a time, so this one is closed below before run can be
    // called again.
    testing::internal::CaptureStderr();
    auto ok = NewResource(in, out).checkItems(
        FeedFrom([] { return Result<rdfData>(feedOf({"2023-03-01"})); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(ok.has_value());
    return out.data();
  };
  EXPECT_EQ(run(R"({"source":{"pakages":["aa"],"version":"advisory"},"params":{"detail":1}})"),
            run("{}"));
}

TEST(CheckTest, AFailedWriteIsReturned) {
  StringReader in("{}");
  FailingWriter out;
  auto got = NewResource(in, out).checkItems(
      FeedFrom([] { return Result<rdfData>(feedOf({"2023-03-01"})); }));
  ASSERT_FALSE(got.has_value());
  // The message grows from the inside out: the writer's own text, then the marshalling prefix of
  // writeCheckOutput, then the prefix that checkItems adds.
  EXPECT_EQ(got.error().message(),
            "could not write output for Concourse: could not marshal JSON: write: no space");
}

TEST(CheckTest, ATextThatIsNotUtf8CannotBeMarshalled) {
  StringReader in("{}");
  StringWriter out;
  auto got = NewResource(in, out).writeCheckOutput({"\xff"});
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("could not marshal JSON: "))
      << got.error().message();
  // The text is refused before any of it reaches the writer, so no partial array is left behind.
  EXPECT_EQ(out.data(), "");
}

// Each of these ends the process before the feed is asked for and before anything is written.
TEST(CheckDeathTest, BadRequestsEndTheRunBeforeTheFeedIsFetched) {
  struct {
    std::string in, message;
  } cases[] = {
      {"", "could not parse input from Concourse: could not decode Concourse input: EOF"},
      {R"({"version":{"date":"2023-13-01"}})",
       "could not interpret version from Concourse as date: could not parse date: parsing time "
       "\"2023-13-01\": month out of range"},
      {R"({"version":"2023-03-01"})",
       "could not parse input from Concourse: could not decode Concourse input: cannot decode a "
       "string as \"version\": want an object or null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EXIT(
        {
          StringReader in(c.in);
          StringWriter out;
          NewResource(in, out).checkItems(FeedFrom([]() -> Result<rdfData> {
            // An abort ends the child by a signal instead of exit code 1, so fetching the feed
            // here would fail the expectation.
            std::abort();  // must not be reached
          }));
        },
        testing::ExitedWithCode(1), FatalLine(c.message));
  }
}

// The line names the feed that was read: the DSA feed's as it always was, the LTS feed's
// (also through a mirror in url) as the DLA feed. Check and get alike.
TEST(CheckDeathTest, AnUnobtainableFeedEndsTheRunNamingTheFeed) {
  struct {
    std::string source, message;
  } cases[] = {
      {"{}", "could not get DSA RDF data: could not parse RDF data: EOF"},
      {R"({"feed":"dsa"})", "could not get DSA RDF data: could not parse RDF data: EOF"},
      {R"({"feed":"dla"})", "could not get DLA RDF data: could not parse RDF data: EOF"},
      {R"({"feed":"dla","url":"https://mirror.example/dla-long"})",
       "could not get DLA RDF data: could not parse RDF data: EOF"},
  };
  // One failing source serves both the check and the get, so a difference in the final line can
  // come only from the request.
  auto failing = FeedFrom([]() -> Result<rdfData> {
    return platform::Unexpected(Error("could not parse RDF data: EOF"));
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EXIT(
        {
          StringReader in(R"({"source":)" + c.source + "}");
          StringWriter out;
          NewResource(in, out).checkItems(failing);
        },
        testing::ExitedWithCode(1), FatalLine(c.message));
    EXPECT_EXIT(
        {
          StringReader in(R"({"source":)" + c.source + R"(,"version":{"date":"2024-05-06"}})");
          StringWriter out;
          NewResource(in, out).inItems("/nonexistent/never", failing);
        },
        testing::ExitedWithCode(1), FatalLine(c.message));
  }
}

}  // namespace
}  // namespace dsa
