#include "platform/httphead.hpp"

#include "platform/text.hpp"

namespace platform {

void ResponseHead::AddLine(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new response begins: the first, or the one after an interim 1xx answer.
    status_ = 0;
    location_.reset();
    gzip_ = false;
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return;
    std::string_view code = line.substr(sp + 1, 3);
    long status = 0;
    for (char c : code) {
      if (c < '0' || c > '9') return;
      status = status * 10 + (c - '0');
    }
    if (code.size() == 3) status_ = status;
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
}

bool ResponseHead::redirect() const {
  bool status =
      status_ == 301 || status_ == 302 || status_ == 303 || status_ == 307 || status_ == 308;
  return status && location_;
}

}  // namespace platform
