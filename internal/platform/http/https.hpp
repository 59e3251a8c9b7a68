// One HTTP GET with the conventions of a well-behaved client, on libcurl: redirects followed
// by hand, the proxy chosen from the environment, gzip asked for and strictly undone, the
// server verified against the system trust store, and the body handed on as it arrives.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/error.hpp"
#include "platform/io.hpp"

namespace platform {

struct FetchSettings {
  std::string user_agent = "kestrel";
  long connect_timeout_s = 30;  // connecting, TLS handshake included
  long stall_timeout_s = 60;    // less than 1 byte per second over this long, while waiting
                                // for or reading the answer
  long total_timeout_s = 300;   // the whole fetch, redirects and the body's decoding included
  size_t max_body = 64u << 20;  // after decompression
  int max_requests = 10;        // redirects included
  // A body that only the connection's end ends (HTTP/1.x, neither a length nor chunks) is
  // whole only if the server ended TLS with close_notify: a FIN, which anyone on the path
  // can send, may have cut it anywhere. For a body whose own format marks no end.
  bool require_close_notify = false;
  // The clock that total_timeout_s is kept by between libcurl's own checks, while the body
  // is decoded (a test drives its own).
  std::chrono::steady_clock::time_point (*now)() = std::chrono::steady_clock::now;
};

struct FetchError {
  // kRequest: no response was obtained; the message is `Get "<url>": <cause>`.
  // kBody: a response arrived, but its body could not be read whole.
  enum Stage { kRequest, kBody } stage;
  Error error;
};

// Reads the body of the final response as it arrives, gzip undone: Read gives the next
// bytes, 0 at the end of the body, or the failure that ended it. What the sink leaves
// unread is read after it returns (and dropped), so that the whole body is always read.
using BodySink = std::function<void(Reader& body)>;

// GETs url and hands the body of the answer to sink. Only a final answer with a 2xx status
// other than 206 is read: any other (a 3xx without a Location too) fails as kRequest, with
// the cause `the server answered 404 Not Found`, and sink is not called. A failure to read
// the body (kBody) is returned whatever the sink made of the body; with
// require_close_notify, a body that only the connection's end ended, without close_notify,
// fails so: `the connection ended without TLS close_notify, so the body may be cut short`.
platform::Expected<void, FetchError> Get(const std::string& url, const FetchSettings& settings,
                                         const BodySink& sink);

}  // namespace platform
