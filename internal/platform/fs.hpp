// Files that are written whole or not at all.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

// Creates directory path and any missing parents (like mkdir -p).
Status MakeDirs(const std::string& path);

// Writes data to dir/name through a temporary file in dir that is renamed into place, so
// that a reader sees the old file or the whole new one, never a part.
Status WriteFileAtomic(const std::string& dir, const std::string& name, std::string_view data);

}  // namespace platform
