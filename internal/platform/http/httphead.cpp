#include "platform/http/httphead.hpp"

#include <algorithm>

#include "platform/text.hpp"

namespace platform {
namespace {

// The reason phrases of RFC 9110 section 15 (and of RFC 6585 for 428, 429, 431 and 511)
// for the statuses that are not read.
struct Reason {
  long status;
  std::string_view phrase;
};
constexpr Reason kReasons[] = {
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {511, "Network Authentication Required"},
};

// A reason phrase that can go into a message as it is: one line of printable ASCII, short.
bool showable(std::string_view reason) {
  return !reason.empty() && reason.size() <= 100 &&
         std::all_of(reason.begin(), reason.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

}  // namespace

void ResponseHead::AddLine(std::string_view line) {
  if (complete_) return;  // a trailer field, or the blank line after them
  if (line.starts_with("HTTP/")) {
    // A new response begins: the first, or the one after an interim 1xx answer.
    status_ = 0;
    reason_.clear();
    location_.reset();
    gzip_ = false;
    chunked_ = false;
    version_.clear();
    // The version, blanks, three digits, then the reason phrase after a blank (none over
    // HTTP/2). Blanks are read leniently, as RFC 9112 section 4 allows.
    size_t sp = line.find_first_of(" \t");
    if (sp == std::string_view::npos) return;
    version_ = line.substr(5, sp - 5);
    std::string_view rest = Trim(line.substr(sp));
    if (rest.size() < 3) return;
    long status = 0;
    for (char c : rest.substr(0, 3)) {
      if (!IsDigit(c)) return;
      status = status * 10 + (c - '0');
    }
    rest.remove_prefix(3);
    if (!rest.empty() && !IsSpaceOrTab(rest.front())) return;  // "200OK"
    status_ = status;
    reason_ = Trim(rest);
    return;
  }
  if (Trim(line).empty()) {
    if (status_ >= 200) complete_ = true;
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = Trim(line.substr(0, colon));
  std::string_view value = Trim(line.substr(colon + 1));
  // An empty Location is no Location: the response is the answer.
  if (EqualsIgnoreCase(name, "location") && !location_ && !value.empty()) {
    location_ = std::string(value);
  }
  if (EqualsIgnoreCase(name, "content-encoding")) gzip_ = EqualsIgnoreCase(value, "gzip");
  if (EqualsIgnoreCase(name, "transfer-encoding")) {
    size_t comma = value.rfind(',');
    std::string_view last = comma == std::string_view::npos ? value : Trim(value.substr(comma + 1));
    chunked_ = EqualsIgnoreCase(last, "chunked");
  }
}

bool ResponseHead::redirectStatus() const {
  return status_ == 301 || status_ == 302 || status_ == 303 || status_ == 307 || status_ == 308;
}

std::string ResponseHead::StatusText() const {
  std::string text = std::to_string(status_);
  if (showable(reason_)) return text + " " + reason_;
  for (const Reason& r : kReasons) {
    if (r.status == status_) return text + " " + std::string(r.phrase);
  }
  return text;
}

}  // namespace platform
