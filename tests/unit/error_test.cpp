#include "platform/error.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ErrorTest, WrapComposesMessages) {
  Error mid = Error::Wrap("could not decode Concourse input: %w", Error("EOF"));
  Error outer = Error::Wrap("could not write output: %w (while answering)", mid);
  EXPECT_EQ(outer.message(),
            "could not write output: could not decode Concourse input: EOF "
            "(while answering)");
}

TEST(ErrorTest, InnerMessagesAreTakenLiterally) {
  // A placeholder inside the inner message is not expanded again.
  EXPECT_EQ(Error::Wrap("a: %w", Error("100%w done")).message(), "a: 100%w done");
  // Nor is one inside a name that was put into the fixed text.
  EXPECT_EQ(Error::Wrap("write \"/tmp/50%w\": %w", Error("No space left on device")).message(),
            "write \"/tmp/50%w\": No space left on device");
}

TEST(ErrorTest, QuoteKeepsOneLine) {
  struct {
    std::string in;
    size_t max;
    std::string want;
  } cases[] = {
      {"2023-01-01", 64, "\"2023-01-01\""},
      {" 2023\n\t\r\"\\", 64, "\" 2023\\n\\t\\r\\\"\\\\\""},
      {std::string("a\0\x7f\xc3\xa9", 5), 64, "\"a\\x00\\x7f\\xc3\\xa9\""},
      {"abcdef", 3, "\"abc\"..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in, c.max), c.want);
  }
}

}  // namespace
}  // namespace platform
