// The last line of defence of an operation: what escapes it as an exception becomes an error.
#pragma once

#include <functional>

#include "platform/error.hpp"

namespace platform {

// Runs op and returns what it returns. An exception that escapes op is returned as an error
// instead of ending the process with an abort: std::bad_alloc as "out of memory", anything
// else as "internal error: <what it says>".
Status Guarded(const std::function<Status()>& op) noexcept;

}  // namespace platform
