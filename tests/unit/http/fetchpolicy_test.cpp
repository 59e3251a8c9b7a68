// The decisions of a fetch: the redirect policy and the wording of a failed transfer.
#include "platform/http/fetchpolicy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

// The complete head of one answer: its status line and the given fields.
ResponseHead headOf(const std::string& status_line, const std::vector<std::string>& fields = {}) {
  ResponseHead head;
  head.AddLine(status_line + "\r\n");
  for (const std::string& field : fields) head.AddLine(field + "\r\n");
  head.AddLine("\r\n");
  return head;
}

// "read", "follow <url>" or "fail <url>: <cause>".
std::string hop(const std::string& url, const ResponseHead& head, int request) {
  Hop h = NextHop(url, head, request, 10);
  switch (h.action) {
    case Hop::kRead:
      return "read" + h.url + h.cause;
    case Hop::kFollow:
      return "follow " + h.url + h.cause;
    case Hop::kFail:
      return "fail " + h.url + ": " + h.cause;
  }
  return "?";
}

TEST(FetchPolicyTest, NextHop) {
  const std::string feed = "https://www.debian.org/security/dsa-long";
  struct {
    std::string name, url, status;
    std::vector<std::string> fields;
    int request;
    std::string want;
  } cases[] = {
      {"200 is read", feed, "HTTP/2 200", {}, 1, "read"},
      {"any 2xx is read, a Location on it aside",
       feed,
       "HTTP/1.1 203 Non-Authoritative Information",
       {"Location: /elsewhere"},
       1,
       "read"},
      {"a relative Location",
       feed,
       "HTTP/2 301",
       {"location: /r/1"},
       1,
       "follow https://www.debian.org/r/1"},
      {"308 to another host",
       feed,
       "HTTP/1.1 308 Permanent Redirect",
       {"Location: https://mirror.example/dsa"},
       1,
       "follow https://mirror.example/dsa"},
      {"the ninth redirect is followed",
       feed,
       "HTTP/2 302",
       {"Location: /final"},
       9,
       "follow https://www.debian.org/final"},
      {"the tenth is not",
       feed,
       "HTTP/2 302",
       {"Location: /final"},
       10,
       "fail https://www.debian.org/final: stopped after 10 redirects"},
      {"https to http",
       feed,
       "HTTP/2 301",
       {"Location: http://www.debian.org/plain"},
       1,
       "fail http://www.debian.org/plain: a redirect from https to http is refused"},
      {"https to http, whatever the letter case",
       feed,
       "HTTP/2 301",
       {"Location: HTTP://www.debian.org/plain"},
       1,
       "fail http://www.debian.org/plain: a redirect from https to http is refused"},
      {"refused before the limit is counted",
       feed,
       "HTTP/2 301",
       {"Location: http://www.debian.org/plain"},
       10,
       "fail http://www.debian.org/plain: a redirect from https to http is refused"},
      {"http to https",
       "http://127.0.0.1:8080/",
       "HTTP/1.1 302 Found",
       {"Location: https://www.debian.org/x"},
       1,
       "follow https://www.debian.org/x"},
      {"http to http",
       "http://127.0.0.1:8080/",
       "HTTP/1.1 302 Found",
       {"Location: /x"},
       1,
       "follow http://127.0.0.1:8080/x"},
      // The next request refuses what the fetch cannot fetch.
      {"another scheme", feed, "HTTP/2 302", {"Location: foo://host/x"}, 1, "follow foo://host/x"},
      {"a malformed Location, its user information hidden",
       feed,
       "HTTP/2 302",
       {"Location: https://tok3n@exa mple.org/"},
       1,
       "fail " + feed + ": malformed Location header \"https://xxxxx@exa mple.org/\""},
      {"a malformed Location at the limit",
       feed,
       "HTTP/2 302",
       {"Location: https://exa mple.org/"},
       10,
       "fail " + feed + ": malformed Location header \"https://exa mple.org/\""},
      {"a redirect status without a Location",
       feed,
       "HTTP/1.1 302 Found",
       {},
       1,
       "fail " + feed + ": the server answered 302 Found with no Location"},
      {"a Location on 304 is not followed",
       feed,
       "HTTP/1.1 304 Not Modified",
       {"Location: /x"},
       1,
       "fail " + feed + ": the server answered 304 Not Modified"},
      {"300 is no redirect to follow",
       feed,
       "HTTP/2 300",
       {"Location: /x"},
       1,
       "fail " + feed + ": the server answered 300 Multiple Choices"},
      {"a part of the document, never asked for",
       feed,
       "HTTP/1.1 206 Partial Content",
       {"Content-Range: bytes 0-99/1000"},
       1,
       "fail " + feed + ": the server answered 206 Partial Content"},
      {"206 over HTTP/2, without a reason phrase",
       feed,
       "HTTP/2 206",
       {},
       1,
       "fail " + feed + ": the server answered 206 Partial Content"},
      {"an error page",
       feed,
       "HTTP/1.1 404 Not Found",
       {},
       1,
       "fail " + feed + ": the server answered 404 Not Found"},
      {"the server's reason phrase",
       feed,
       "HTTP/1.1 503 Down for maintenance",
       {},
       1,
       "fail " + feed + ": the server answered 503 Down for maintenance"},
      {"the URL named as given (the message redacts it)",
       "https://u:p@www.debian.org/",
       "HTTP/2 410",
       {},
       1,
       "fail https://u:p@www.debian.org/: the server answered 410 Gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hop(c.url, headOf(c.status, c.fields), c.request), c.want);
  }
}

TEST(FetchPolicyTest, FailureCause) {
  const std::string h2_refused =
      "Error in the HTTP2 framing layer: nghttp2_session_mem_recv() returned -902:The user "
      "callback function failed";
  auto proxy = ParseProxy("http://kestrel:s3cret@127.0.0.1:8889");
  ASSERT_TRUE(proxy.has_value());
  const ResponseHead none;
  const ResponseHead ok = headOf("HTTP/2 200");
  struct {
    std::string name;
    CURLcode rc;
    std::string errbuf;
    const ResponseHead& head;
    bool through_proxy;
    std::string want;
  } cases[] = {
      {"libcurl's text, trimmed", CURLE_COULDNT_CONNECT,
       "Failed to connect to www.debian.org port 443 after 0 ms: Connection refused\n", none, false,
       "Failed to connect to www.debian.org port 443 after 0 ms: Connection refused"},
      {"the code's text where there is none", CURLE_COULDNT_RESOLVE_HOST, "", none, false,
       "Couldn't resolve host name"},
      {"a header line too long", CURLE_OUT_OF_MEMORY, "", none, false,
       "response head too large (a header line longer than 100 KiB)"},
      {"out of memory once the head is in", CURLE_OUT_OF_MEMORY, "", ok, false, "Out of memory"},
      {"out of memory with a text", CURLE_OUT_OF_MEMORY, "some text", none, false, "some text"},
      {"an HTTP/2 head refused", CURLE_RECV_ERROR, h2_refused, none, false,
       "response head too large (more than 128 KiB over HTTP/2) or malformed"},
      {"an HTTP/2 failure after the status", CURLE_RECV_ERROR, h2_refused, ok, false, h2_refused},
      {"a text quoting the proxy", CURLE_COULDNT_CONNECT,
       "Unsupported proxy syntax in 'http://kestrel:s3cret@127.0.0.1:8889'", none, true,
       "the proxy \"http://xxxxx@127.0.0.1:8889\" could not be used: Couldn't connect to server"},
      {"a text with the proxy's user information", CURLE_RECV_ERROR, "user kestrel:s3cret@ refused",
       none, true,
       "the proxy \"http://xxxxx@127.0.0.1:8889\" could not be used: Failure when receiving "
       "data from the peer"},
      {"a text naming the proxy's host only", CURLE_COULDNT_CONNECT,
       "Failed to connect to 127.0.0.1 port 8889 after 0 ms: Connection refused", none, true,
       "Failed to connect to 127.0.0.1 port 8889 after 0 ms: Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailureCause(c.rc, c.errbuf, c.head,
                           c.through_proxy ? std::optional<ProxyUrl>(*proxy) : std::nullopt),
              c.want);
  }
}

// Where the framing marks no end, the connection's end is the body's, and a cut there is
// not seen.
TEST(FetchPolicyTest, EndMarked) {
  struct {
    std::string name, status;
    std::vector<std::string> fields;
    curl_off_t content_length;
    bool want;
  } cases[] = {
      {"HTTP/1.1, neither a length nor chunks",
       "HTTP/1.1 200 OK",
       {"Connection: close"},
       -1,
       false},
      {"HTTP/1.0, neither", "HTTP/1.0 200 OK", {}, -1, false},
      {"gzip does not mark it", "HTTP/1.1 200 OK", {"Content-Encoding: gzip"}, -1, false},
      {"a length", "HTTP/1.1 200 OK", {"Content-Length: 12"}, 12, true},
      {"a length over HTTP/1.0", "HTTP/1.0 200 OK", {"Content-Length: 0"}, 0, true},
      {"a length that libcurl did not read", "HTTP/1.1 200 OK", {"Content-Length: x"}, -1, false},
      {"chunks", "HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, -1, true},
      {"chunks last, in any letter case",
       "HTTP/1.1 200 OK",
       {"Transfer-Encoding: gzip , CHUNKED"},
       -1,
       true},
      {"the last Transfer-Encoding counts",
       "HTTP/1.1 200 OK",
       {"Transfer-Encoding: chunked", "Transfer-Encoding: gzip"},
       -1,
       false},
      {"chunks not last", "HTTP/1.1 200 OK", {"Transfer-Encoding: chunked, gzip"}, -1, false},
      {"chunks over HTTP/1.0 are not relied on",
       "HTTP/1.0 200 OK",
       {"Transfer-Encoding: chunked"},
       -1,
       false},
      {"HTTP/2 frames", "HTTP/2 200", {}, -1, true},
      {"no body: 204", "HTTP/1.1 204 No Content", {}, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EndMarked(headOf(c.status, c.fields), c.content_length), c.want);
  }
}

}  // namespace
}  // namespace platform
