// Slash-separated paths.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The last element of path, with "/" as the only separator: trailing slashes are dropped,
// "" gives "." and a path of slashes alone gives "/". Nothing else is cleaned.
std::string BaseName(std::string_view path);

}  // namespace platform
