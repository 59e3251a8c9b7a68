// Reading a URL into its parts, with libcurl's URL parser (the one the fetch itself uses).
#pragma once

#include <string>

#include "platform/error.hpp"

namespace platform {

struct UrlParts {
  std::string scheme;  // in lower case
  std::string host;    // empty for URLs without one (file:///...)
};

// The parts of an absolute URL of any scheme; fails with the parser's reason.
Result<UrlParts> ParseUrl(const std::string& url);

}  // namespace platform
