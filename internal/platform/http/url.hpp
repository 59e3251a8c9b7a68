// URLs read with libcurl's URL parser (the one the fetch itself uses): their parts, a
// redirect's target resolved against them, and the forms in which they may be shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

struct UrlParts {
  std::string scheme;  // in lower case
  std::string host;    // as written; empty for URLs without one (file:///...)
  int port = 0;        // as written; 0 when none is
};

// The parts of an absolute URL; fails with the parser's reason. Any scheme is read, or with
// any_scheme false only those that libcurl can fetch.
Result<UrlParts> ParseUrl(const std::string& url, bool any_scheme = true);

// The location of a redirect, resolved against the URL that received it; nullopt when
// either does not parse.
std::optional<std::string> ResolveLocation(const std::string& base, const std::string& location);

// url with its user information (user name and password), if any, replaced by "xxxxx"; a
// text that is no URL has everything up to its last "@" after the scheme replaced.
std::string RedactUrl(const std::string& url);

// text with everything between its "scheme://" (or its start) and its last "@" replaced by
// "xxxxx": for showing a URL that may not parse without its user information.
std::string RedactUserInfo(std::string_view text);

// Where the "scheme://" at the start of text ends, or npos when text has none. A scheme is
// letters, digits, "+", "-" and "."; anything else before a "://" belongs to something else
// (a password holding "://", say).
size_t SchemeEnd(std::string_view text);

}  // namespace platform
