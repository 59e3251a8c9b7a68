#include "platform/http/fetchpolicy.hpp"

#include "platform/error.hpp"
#include "platform/http/url.hpp"
#include "platform/text.hpp"

namespace platform {

Hop NextHop(const std::string& url, const ResponseHead& head, int request, int max_requests) {
  if (head.success()) return {Hop::kRead, {}, {}};
  // Only a 2xx answer is read: an error page that happens to be XML must not pass for a
  // feed, nor a part of the document (206) for the whole.
  if (!head.redirect()) {
    std::string cause = "the server answered " + head.StatusText();
    if (head.redirectStatus()) cause += " with no Location";
    return {Hop::kFail, url, cause};
  }
  const std::string& location = *head.location();
  auto next = ResolveLocation(url, location);
  if (!next) {
    return {Hop::kFail, url, "malformed Location header " + Quote(RedactUrl(location), 256)};
  }
  // The answer of a plain-http hop could be forged or suppressed by anyone on the path.
  auto from = ParseUrl(url);
  auto to = ParseUrl(*next);
  if (from && from->scheme == "https" && to && to->scheme == "http") {
    return {Hop::kFail, *next, "a redirect from https to http is refused"};
  }
  if (request >= max_requests) {
    return {Hop::kFail, *next, "stopped after " + std::to_string(max_requests) + " redirects"};
  }
  return {Hop::kFollow, *next, {}};
}

bool EndMarked(const ResponseHead& head, curl_off_t content_length) {
  if (head.version() == "2" || head.version() == "3" || content_length >= 0) return true;
  // Chunks are HTTP/1.1's: what an answer of another version says of them is not relied on.
  if (head.chunked() && head.version() == "1.1") return true;
  return head.status() == 204 || head.status() == 304;
}

std::string FailureCause(CURLcode rc, std::string_view errbuf, const ResponseHead& head,
                         const std::optional<ProxyUrl>& proxy) {
  std::string cause = !errbuf.empty() ? std::string(Trim(errbuf)) : curl_easy_strerror(rc);
  // A header line past libcurl's bound (100 KiB) fails without a message, as out of memory.
  if (rc == CURLE_OUT_OF_MEMORY && !head.complete() && errbuf.empty()) {
    return "response head too large (a header line longer than 100 KiB)";
  }
  // Over HTTP/2 libcurl gathers the whole head first, refusing one past 128 KiB (or a
  // malformed one) with only nghttp2's "callback failed".
  if (rc == CURLE_RECV_ERROR && head.status() == 0 &&
      cause.find("nghttp2_session_mem_recv() returned -902") != std::string::npos) {
    return "response head too large (more than 128 KiB over HTTP/2) or malformed";
  }
  // A message that quotes the proxy value would show its user information.
  if (proxy && RevealsProxy(cause, *proxy)) {
    return "the proxy " + Quote(proxy->Redacted(), 256) +
           " could not be used: " + curl_easy_strerror(rc);
  }
  return cause;
}

}  // namespace platform
