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

}  // namespace platform
