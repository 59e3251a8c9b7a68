/*
 * Pins down parseISODate, which turns a text of the form YYYY-MM-DD into a day or gives an error.
 * One table holds accepted days, which must also survive the way back through dcDate's String; the
 * other holds refused texts with their exact messages.
 */
#include <gtest/gtest.h>

#include "resource/dsa/dsa.hpp"

namespace dsa {
namespace {

using namespace std::chrono;

// The edges are the first and last four-digit years and the leap days: 2000 is divisible by 400
// and so has a 29 February, which 1900 in the refusal table lacks. A default sys_days is
// 1970-01-01, the clock's epoch. Small years must be padded with zeros when written back.
TEST(ParseISODateTest, AcceptsCalendarDays) {
  struct {
    std::string in;
    sys_days want;
  } cases[] = {
      {"2023-03-01", sys_days(2023y / March / 1)},
      {"0000-02-29", sys_days(year(0) / February / 29)},  // year 0 is a leap year
      {"2000-02-29", sys_days(2000y / February / 29)},
      {"2024-02-29", sys_days(2024y / February / 29)},
      {"9999-12-31", sys_days(9999y / December / 31)},
      {"0001-01-01", sys_days(1y / January / 1)},
      {"1970-01-01", sys_days()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = parseISODate(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
    // Written again, the day gives back the text.
    EXPECT_EQ(dcDate{*got}.String(), c.in);
  }
}

// The text is read from left to right, and the message quotes what was left where reading stopped:
// 2023/03/01 fails at "/03/01", where a hyphen was due. Nothing is trimmed or padded, so a leading
// space, a sign or a one-digit month is refused. Line feeds and bytes outside ASCII appear escaped
// in the quoted text.
TEST(ParseISODateTest, RefusesEverythingElse) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", "parsing time \"\": cannot parse \"\" as year (four digits)"},
      {"2023-13-01", "parsing time \"2023-13-01\": month out of range"},
      {"2023-00-10", "parsing time \"2023-00-10\": month out of range"},
      {"2023-02-29", "parsing time \"2023-02-29\": day out of range"},
      {"1900-02-29", "parsing time \"1900-02-29\": day out of range"},
      {"2023-04-31", "parsing time \"2023-04-31\": day out of range"},
      {"2023-01-00", "parsing time \"2023-01-00\": day out of range"},
      {"2023-01-32", "parsing time \"2023-01-32\": day out of range"},
      {"2023-03-01T00:00:00Z", "parsing time \"2023-03-01T00:00:00Z\": extra text: \"T00:00:00Z\""},
      {"2023-03-01 ", "parsing time \"2023-03-01 \": extra text: \" \""},
      {" 2023-03-01",
       "parsing time \" 2023-03-01\": cannot parse \" 2023-03-01\" as year (four digits)"},
      {"\n2023-03-01\n",
       "parsing time \"\\n2023-03-01\\n\": cannot parse \"\\n2023-03-01\\n\" as year (four "
       "digits)"},
      {"+2023-03-01",
       "parsing time \"+2023-03-01\": cannot parse \"+2023-03-01\" as year (four digits)"},
      {"23-03-01", "parsing time \"23-03-01\": cannot parse \"23-03-01\" as year (four digits)"},
      {"2023/03/01", "parsing time \"2023/03/01\": cannot parse \"/03/01\" as \"-\""},
      {"2023-3-01", "parsing time \"2023-3-01\": cannot parse \"3-01\" as month (two digits)"},
      {"2023-03-1", "parsing time \"2023-03-1\": cannot parse \"1\" as day (two digits)"},
      {"2023-03", "parsing time \"2023-03\": cannot parse \"\" as \"-\""},
      {"2023-03-0\xd9\xa1",
       "parsing time \"2023-03-0\\xd9\\xa1\": cannot parse \"0\\xd9\\xa1\" as day (two digits)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = parseISODate(c.in);
    ASSERT_FALSE(got.has_value());
    // The table leaves out the prefix that all these errors share.
    EXPECT_EQ(got.error().message(), "could not parse date: " + c.want);
  }
}

}  // namespace
}  // namespace dsa
