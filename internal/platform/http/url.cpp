#include "platform/http/url.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace platform {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::string part(CURLU* u, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, 0) != CURLUE_OK || !text) return "";
  std::string s(text);
  curl_free(text);
  return s;
}

bool has(CURLU* u, CURLUPart which) {
  char* text = nullptr;
  bool found = curl_url_get(u, which, &text, 0) == CURLUE_OK;
  curl_free(text);
  return found;
}

}  // namespace

Result<UrlParts> ParseUrl(const std::string& url, bool any_scheme) {
  // The parser reads a C string: a NUL would cut the URL short unseen.
  if (url.find('\0') != std::string::npos) return Fail("NUL byte in the URL");
  UrlHandle u(curl_url());
  if (!u) return Fail("out of memory");
  CURLUcode rc =
      curl_url_set(u.get(), CURLUPART_URL, url.c_str(), any_scheme ? CURLU_NON_SUPPORT_SCHEME : 0);
  if (rc != CURLUE_OK) return Fail(curl_url_strerror(rc));
  return UrlParts{part(u.get(), CURLUPART_SCHEME), part(u.get(), CURLUPART_HOST),
                  std::atoi(part(u.get(), CURLUPART_PORT).c_str())};
}

std::optional<std::string> ResolveLocation(const std::string& base, const std::string& location) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
    return std::nullopt;
  }
  return part(u.get(), CURLUPART_URL);
}

std::string RedactUrl(const std::string& url) {
  UrlHandle u(curl_url());
  if (!u ||
      curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return RedactUserInfo(url);  // not a URL libcurl reads: hide whatever may be user information
  }
  if (!has(u.get(), CURLUPART_USER) && !has(u.get(), CURLUPART_PASSWORD)) return url;
  curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_USER, "xxxxx", 0);
  return part(u.get(), CURLUPART_URL);
}

std::string RedactUserInfo(std::string_view text) {
  size_t start = SchemeEnd(text);
  if (start == std::string_view::npos) start = 0;
  size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  return std::string(text.substr(0, start)) + "xxxxx" + std::string(text.substr(at));
}

size_t SchemeEnd(std::string_view text) {
  static constexpr std::string_view kSchemeChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::string_view::npos;
  if (text.substr(0, sep).find_first_not_of(kSchemeChars) != std::string_view::npos) {
    return std::string_view::npos;
  }
  return sep + 3;
}

}  // namespace platform
