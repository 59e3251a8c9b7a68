// The XML reader when an allocation fails inside one of expat's handlers. A binary of its
// own: it replaces operator new, so that the test can make the n-th allocation throw.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "platform/xml/xml.hpp"

namespace {

// The number of allocations still allowed before one throws std::bad_alloc; -1: no limit.
long allocations_left = -1;

void* allocate(size_t n) {
  if (allocations_left == 0) throw std::bad_alloc();
  if (allocations_left > 0) --allocations_left;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace platform {
namespace {

// Reads the document to its end with the k-th allocation that the reader makes failing;
// the tokens' local names, and "bad_alloc" where the failure came out. Reading on after the
// failure fails with it again: expat was stopped, not left inside a handler, and no token
// half made is handed out.
std::string readFailingAt(XmlReader& r, long k) {
  std::string out;
  // Only the reader's allocations count, not this function's own.
  auto next = [&] {
    allocations_left = k;
    auto t = r.Next();
    k = allocations_left;
    allocations_left = -1;
    return t;
  };
  try {
    for (;;) {
      auto t = next();
      if (!t || !*t) break;
      if ((*t)->kind == XmlToken::kStart) out += (*t)->name.local + " ";
    }
  } catch (const std::bad_alloc&) {
    allocations_left = -1;
    out += "bad_alloc";
    try {
      (void)r.Next();
      out += ", then none";
    } catch (const std::bad_alloc&) {
      out += ", again";
    }
  }
  return out;
}

TEST(XmlAllocTest, AFailureInAHandlerComesOutOfNext) {
  const std::string doc =
      "<root xmlns='urn:a-namespace-long-enough'><an-element-with-a-long-name attribute="
      "'a value long enough to be allocated'>some text</an-element-with-a-long-name></root>";
  const std::string whole = "root an-element-with-a-long-name ";
  long k = 0;
  for (; k < 200; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    auto r = XmlReader::Open(doc);
    ASSERT_TRUE(r);
    std::string got = readFailingAt(**r, k);
    if (got == whole) {
      // Reading makes allocations, so none failing at 0 means that operator new is not the
      // one above (valgrind, for one, puts its own in).
      if (k == 0) GTEST_SKIP() << "operator new is not this binary's own";
      break;  // k is past every allocation the reading makes
    }
    EXPECT_TRUE(got.ends_with("bad_alloc, again")) << got;
    EXPECT_TRUE(whole.starts_with(got.substr(0, got.find("bad_alloc")))) << got;
  }
  EXPECT_LT(k, 200) << "never read whole";
}

}  // namespace
}  // namespace platform
