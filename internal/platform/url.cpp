#include "platform/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace platform {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string part(CURLU* u, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, 0) != CURLUE_OK || !text) return "";
  std::string s(text);
  curl_free(text);
  return s;
}

std::string urlPart(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK) return {};
  std::string out = text;
  curl_free(text);
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Result<UrlParts> ParseUrl(const std::string& url) {
  // The parser reads a C string: a NUL would cut the URL short unseen.
  if (url.find('\0') != std::string::npos) return Fail("NUL byte in the URL");
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return Fail("out of memory");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return Fail(curl_url_strerror(rc));
  return UrlParts{part(u.get(), CURLUPART_SCHEME), part(u.get(), CURLUPART_HOST)};
}

// The scheme of url in small letters, or "" when it does not parse.
std::string SchemeOf(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u ||
      curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return {};
  }
  return urlPart(u.get(), CURLUPART_SCHEME);
}

// The location of a redirect, resolved against the URL that received it.
std::optional<std::string> ResolveLocation(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
    return std::nullopt;
  }
  return urlPart(u.get(), CURLUPART_URL);
}

std::string RedactUrl(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u ||
      curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return RedactUserInfo(url);  // not a URL libcurl reads: hide whatever may be user information
  }
  char* part = nullptr;
  bool user = curl_url_get(u.get(), CURLUPART_USER, &part, 0) == CURLUE_OK;
  curl_free(part);
  part = nullptr;
  bool password = curl_url_get(u.get(), CURLUPART_PASSWORD, &part, 0) == CURLUE_OK;
  curl_free(part);
  if (!user && !password) return url;
  curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_USER, "xxxxx", 0);
  return urlPart(u.get(), CURLUPART_URL);
}

std::string RedactUserInfo(std::string_view text) {
  size_t start = SchemeEnd(text);
  if (start == std::string_view::npos) start = 0;
  size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  return std::string(text.substr(0, start)) + "xxxxx" + std::string(text.substr(at));
}

// Where the "scheme://" at the start of text ends, or npos when text has none. A scheme is
// letters, digits, "+", "-" and "."; anything else before a "://" belongs to something else
// (a password holding "://", say).
size_t SchemeEnd(std::string_view text) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::string_view::npos;
  for (char c : text.substr(0, sep)) {
    if (!isAlnum(c) && c != '+' && c != '-' && c != '.') return std::string_view::npos;
  }
  return sep + 3;
}

}  // namespace platform
