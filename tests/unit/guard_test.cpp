// What escapes an operation becomes an error, and the entry point's one fatal line.
#include "platform/guard.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/log.hpp"
#include "test_util.hpp"

namespace platform {
namespace {

std::string outcome(const Status& s) { return s ? "ok" : s.error().message(); }

TEST(GuardTest, ExceptionsBecomeErrors) {
  EXPECT_EQ(outcome(Guarded([] { return Status(); })), "ok");
  EXPECT_EQ(outcome(Guarded([]() -> Status { return Fail("its own failure"); })),
            "its own failure");
  EXPECT_EQ(outcome(Guarded([]() -> Status { throw std::bad_alloc(); })), "out of memory");
  EXPECT_EQ(outcome(Guarded([]() -> Status { throw std::runtime_error("two\nlines"); })),
            "internal error: \"two\\nlines\"");
  EXPECT_EQ(outcome(Guarded([]() -> Status { throw 42; })),
            "internal error: an exception of unknown type");
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_ASAN 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(KESTREL_ASAN)
// A real allocation that the system refuses (a sanitizer's allocator aborts instead).
TEST(GuardDeathTest, OutOfMemoryEndsWithTheFatalLine) {
  // Valgrind cannot throw from a failed operator new: it aborts instead.
  if (const char* preload = std::getenv("LD_PRELOAD");
      preload && std::strstr(preload, "vgpreload")) {
    GTEST_SKIP() << "under valgrind a failed allocation aborts";
  }
  EXPECT_EXIT(
      {
        auto got = Guarded([]() -> Status {
          std::string big(size_t{1} << 46, 'x');  // 64 TiB
          return Fail("allocated " + std::to_string(big.size()));
        });
        if (!got) Fatal("resource failed to handle operation: %v", got.error());
        std::exit(0);
      },
      testing::ExitedWithCode(1), FatalLine("resource failed to handle operation: out of memory"));
}
#endif

}  // namespace
}  // namespace platform
