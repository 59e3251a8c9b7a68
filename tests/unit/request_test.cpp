#include <gtest/gtest.h>
#include <unistd.h>

#include "resource/dsa/dsa.hpp"

namespace dsa {
namespace {

using platform::StringReader;
using platform::StringWriter;

platform::Result<checkInput> read(const std::string& request) {
  StringReader in(request);
  StringWriter out;
  return NewResource(in, out).readCheckInput();
}

TEST(ReadCheckInputTest, AcceptedRequests) {
  struct {
    std::string in, date;
  } cases[] = {
      {"{}", ""},
      {"null", ""},
      {" \t\r\n{\"source\":{}}", ""},
      {R"({"source":{},"version":{"date":"2023-03-01"}})", "2023-03-01"},
      {R"({"version":null})", ""},
      {R"({"version":{"date":""}})", ""},
      {R"({"version":{"date":null}})", ""},
      {R"({"version":{}})", ""},
      {R"({"Version":{"DATE":"2023-03-01"}})", "2023-03-01"},
      {R"({"VERSION":{"Date":"x"}})", "x"},  // the date is only read here, not judged
      {R"({"versi\u006fn":{"d\u0061te":"2023-03-01"}})", "2023-03-01"},
      {R"({"source":{"a":[1,"x",null,true,{"version":5}]},"extra":5})", ""},
      {R"({"source":"s","source":[1e300,-0.5,123456789012345678901234567890]})", ""},
      {R"({"version":{"date":"2023-01-01","other":[{}]},"version":{"date":"2023-02-02"}})",
       "2023-02-02"},
      {R"({"version":{"date":"2023-01-01"},"version":null})", "2023-01-01"},
      {R"({"version":{"date":"2023-01-01"},"Version":{"date":null}})", "2023-01-01"},
      {R"({"version":{"date":"2023-01-01"},"version":{"x":1}})", "2023-01-01"},
      {R"({"version":{"date":"2023-01-01"}} trailing text, not JSON {)", "2023-01-01"},
      {"{}{}", ""},
      {R"({"v\u00e9rsion":{"date":"x"}})", ""},  // no Unicode folding
      {R"({"source":"\ud83d\ude00"})", ""},
      // Settings and the version's advisory are kept whatever their kind, and judged later.
      {R"({"source":{"versions":[{}],"url":{"a":1}},"version":{"date":"x","advisory":{}}})", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = read(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Version.Date, c.date);
  }
}

TEST(ReadCheckInputTest, RefusedRequests) {
  const std::string want_object = "want an object or null";
  struct {
    std::string in, want;
  } cases[] = {
      {"", "EOF"},
      {" \n\t ", "EOF"},
      {"{", "unexpected EOF"},
      {R"({"version":{"date":"2023)", "unexpected EOF"},
      {"  nul", "unexpected EOF"},
      {"[]", "cannot decode an array as the request: " + want_object},
      {"\"x\"", "cannot decode a string as the request: " + want_object},
      {"12", "cannot decode a number as the request: " + want_object},
      {"true", "cannot decode a boolean as the request: " + want_object},
      {R"({"version":"2023-03-01"})", "cannot decode a string as \"version\": " + want_object},
      {R"({"version":[]})", "cannot decode an array as \"version\": " + want_object},
      {R"({"version":{"date":1}})",
       "cannot decode a number as \"version.date\": want a string or null"},
      {R"({"version":{"date":{}}})",
       "cannot decode an object as \"version.date\": want a string or null"},
      {R"({"version":{"date":false}})",
       "cannot decode a boolean as \"version.date\": want a string or null"},
      // The first wrong member is the one reported, and only once the value is read whole.
      {R"({"version":{"date":1},"VERSION":true})",
       "cannot decode a number as \"version.date\": want a string or null"},
      {"\xef\xbb\xbf{}",
       "invalid character '\\xef' at the start of the input (a byte-order mark "
       "is not accepted)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = read(c.in);
    ASSERT_FALSE(got.has_value());
    std::string msg = got.error().message();
    const std::string prefix = "could not decode Concourse input: ";
    ASSERT_TRUE(msg.starts_with(prefix)) << msg;
    msg.erase(0, prefix.size());
    EXPECT_EQ(msg, c.want);
  }
}

// What JSON is refused is the parser's to say, in its words; ours is that the message names
// the place, has no library tag, and stays one line of printable text, kept short.
TEST(ReadCheckInputTest, SyntaxErrorsNameTheirPlaceOnOneLine) {
  struct {
    std::string in, place, shown;  // shown: what the message must quote of the input
  } cases[] = {
      {R"({"version":{"date":1},"x":})", "line 1, column 27", ""},
      {"{\n\"source\": [1,\n2 3]}", "line 3, column 3", ""},
      {"{'a':1}", "line 1, column 2", "last read: '{''"},
      {R"({"source":1e400})", "", "1e400"},
      {"{\"source\":\"\xff\"}", "line 1, column 12", "last read: '\"\\xff'"},
      {std::string("{\"a\":\"\0\"}", 8), "line 1, column 7", ""},
      {"{\"source\":\"" + std::string(100000, 'a') + "\n\"}", "", "last read: '...aaaa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 40));
    auto got = read(c.in);
    ASSERT_FALSE(got.has_value());
    const std::string& msg = got.error().message();
    EXPECT_TRUE(msg.starts_with("could not decode Concourse input: ")) << msg;
    EXPECT_EQ(msg.find("[json.exception"), std::string::npos) << msg;
    EXPECT_LT(msg.size(), 400u);
    for (unsigned char ch : msg) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << msg;
    EXPECT_NE(msg.find(c.place), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.shown), std::string::npos) << msg;
  }
}

TEST(ReadCheckInputTest, NestingIsBounded) {
  std::string ok = "{\"source\":" + std::string(9999, '[') + std::string(9999, ']') + "}";
  EXPECT_TRUE(read(ok).has_value());
  std::string deep = "{\"source\":" + std::string(1000000, '[');
  auto got = read(deep);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "could not decode Concourse input: value nested deeper than 10000 levels");
}

TEST(ReadCheckInputTest, SizeIsBounded) {
  std::string big = "{\"source\":\"" + std::string((64u << 20) - 20, 'a') + "\"}";
  EXPECT_TRUE(read(big).has_value());
  auto got = read("{\"source\":\"" + std::string(64u << 20, 'a') + "\"}");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "could not decode Concourse input: value larger than 64 MiB");
}

TEST(ReadCheckInputTest, ReturnsAtTheEndOfTheFirstValueWithoutWaitingForMore) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string request = R"({"version":{"date":"2023-03-01"}} {"more)";
  ASSERT_EQ(write(fds[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  // The write end stays open: a reader that waited for the end of input would never return.
  platform::FdReader in(fds[0]);
  StringWriter out;
  auto got = NewResource(in, out).readCheckInput();
  close(fds[1]);
  close(fds[0]);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->Version.Date, "2023-03-01");
}

}  // namespace
}  // namespace dsa
