// Files that are written whole or not at all.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

// Creates directory path and any missing parents (like mkdir -p).
Status MakeDirs(const std::string& path);

// Writes data to dir/name through a temporary file in dir that is renamed into place, so
// that a reader sees the old file or the whole new one, never a part. The data is not
// synced to disk: the files live in a build's scratch volume, which a machine crash loses
// as a whole anyway, and a sync would cost every get a disk flush.
Status WriteFileAtomic(const std::string& dir, const std::string& name, std::string_view data);

}  // namespace platform
