#include "platform/path.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(BaseNameTest, LastSlashSeparatedElement) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"////", "/"},
      {"in", "in"},
      {"/opt/resource/in", "in"},
      {"/opt/resource/out///", "out"},
      {"a//b", "b"},
      {"./check", "check"},
      {"..", ".."},
      {"/x/..", ".."},
      {"dir\\in", "dir\\in"},
      {"/opt/ in ", " in "},
      {"/opt/In", "In"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(BaseName(c.in), c.want);
  }
}

}  // namespace
}  // namespace platform
