#include "platform/suggest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(SuggestTest, NearestName) {
  // The settings of a source.
  constexpr std::string_view kKnown[] = {"versions", "packages",    "feed",
                                         "url",      "tracker_url", "ca_certs"};
  struct {
    std::string given;
    std::optional<std::string_view> want;
  } cases[] = {
      // Another case, '-' for '_', or both.
      {"Tracker-URL", "tracker_url"},
      {"ca-certs", "ca_certs"},
      {"PACKAGES", "packages"},
      // One edit: a letter left out, one too many, one wrong, two swapped.
      {"pakages", "packages"},
      {"version", "versions"},
      {"urls", "url"},
      {"fed", "feed"},
      {"packagse", "packages"},
      {"trakcer_url", "tracker_url"},
      {"trackerurl", "tracker_url"},
      {"ur", "url"},
      // Two edits, in a name long enough to allow them (a third of its length).
      {"pakcagse", "packages"},
      {"traker_ur", "tracker_url"},
      // Too far: the bound is at least one edit and at most a third of the name.
      {"fe", std::nullopt},
      {"tracker", std::nullopt},
      {"id", std::nullopt},
      {"", std::nullopt},
      {"zzzz", std::nullopt},
      {std::string(1 << 20, 'u') + "rl", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.substr(0, 20));
    EXPECT_EQ(NearestName(c.given, kKnown), c.want);
  }
}

TEST(SuggestTest, TheNearestWinsAndTiesGoToTheFirst) {
  constexpr std::string_view kKnown[] = {"abcdzz", "abcdef", "abcdeg"};
  EXPECT_EQ(NearestName("abcdex", kKnown), "abcdef");  // one edit, against two and one
  EXPECT_EQ(NearestName("abcdzx", kKnown), "abcdzz");
  EXPECT_EQ(NearestName("abcdef", std::span<const std::string_view>()), std::nullopt);
}

}  // namespace
}  // namespace platform
