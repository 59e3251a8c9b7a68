// What a fetch decides, apart from the transfer that carries it out: where an answer leads
// (the redirect policy) and how a failed transfer is worded. Both are pure functions of what
// came back, so that a table of heads and libcurl results tests them without a server.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/httphead.hpp"
#include "platform/http/proxy.hpp"

namespace platform {

// What a complete response head leads to.
struct Hop {
  enum Action {
    kRead,    // the answer whose body is read
    kFollow,  // a redirect: url is the next request's
    kFail,    // url is the one the failure names, cause says why
  } action;
  std::string url;
  std::string cause;
};

// The hop after the complete head of request number `request` (from 1) of url, a fetch
// making max_requests at most:
//  - a 2xx answer is read, but for 206 (a part of the document, which only a Range asks for);
//  - a redirect with a Location is followed to the Location resolved against url, unless it
//    does not resolve (`malformed Location header "<the Location, user information
//    redacted>"`, naming url), leads from https to plain http (`a redirect from https to
//    http is refused`) or would take one request too many (`stopped after <max_requests>
//    redirects`), both naming the target;
//  - any other fails as `the server answered 404 Not Found` (the status as
//    ResponseHead::StatusText gives it), ` with no Location` added for a redirect status.
Hop NextHop(const std::string& url, const ResponseHead& head, int request, int max_requests);

// Whether the framing of a response marks where its body ends, head being its complete head
// and content_length the length that libcurl read for the body (-1: none): HTTP/2 frames, a
// length, chunks over HTTP/1.1, or a status that has no body (204, 304). Where none does,
// the connection's end ends the body, and a cut there cannot be told from the end.
bool EndMarked(const ResponseHead& head, curl_off_t content_length);

// The cause of a transfer that libcurl ended with rc, head being what arrived of the answer
// and proxy the proxy it went through: libcurl's error text (errbuf, blanks trimmed; its
// code's text where errbuf is empty), in our words where that would mislead (a head too
// large) or would show the proxy's user information.
std::string FailureCause(CURLcode rc, std::string_view errbuf, const ResponseHead& head,
                         const std::optional<ProxyUrl>& proxy);

}  // namespace platform
