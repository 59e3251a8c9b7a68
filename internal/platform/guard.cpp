#include "platform/guard.hpp"

#include <exception>
#include <new>

namespace platform {

Status Guarded(const std::function<Status()>& op) noexcept {
  // Unwinding has freed what the operation held, so the small strings below can be had.
  try {
    try {
      return op();
    } catch (const std::bad_alloc&) {
      return Fail("out of memory");
    } catch (const std::exception& e) {
      return Fail("internal error: " + Quote(e.what(), 200));
    } catch (...) {
      return Fail("internal error: an exception of unknown type");
    }
  } catch (...) {
    // Not even the message could be built. "out of memory" fits a string's inline buffer:
    // making this error allocates nothing.
  }
  return Fail("out of memory");
}

}  // namespace platform
