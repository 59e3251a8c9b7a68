#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "test_util.hpp"

namespace platform {
namespace {

TEST(LogTest, LineIsDatedInLocalTime) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Kolkata", 1);  // UTC+05:30, no summer time
  // 2023-03-01 23:59:58 UTC
  EXPECT_EQ(LogLine(1677715198, "boom"), "2023/03/02 05:29:58 boom\n");
  EXPECT_EQ(LogLine(1677715198, "two\n"), "2023/03/02 05:29:58 two\n");
  setenv("TZ", "UTC", 1);
  EXPECT_EQ(LogLine(0, ""), "1970/01/01 00:00:00 \n");
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
}

TEST(LogDeathTest, FatalWritesOneLineAndExitsWithStatusOne) {
  EXPECT_EXIT(Fatal("resource failed to handle operation: %v", Error("unsupported operation")),
              testing::ExitedWithCode(1),
              FatalLine("resource failed to handle operation: unsupported operation"));
}

}  // namespace
}  // namespace platform
