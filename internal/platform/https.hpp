// One HTTP GET with the conventions of a well-behaved client, on libcurl: redirects followed
// by hand, the proxy chosen from the environment, gzip asked for and strictly undone, the
// server verified against the system trust store, and the body read whole into memory.
#pragma once

#include <string>

#include "platform/error.hpp"

namespace platform {

struct FetchSettings {
  std::string user_agent = "kestrel";
  long connect_timeout_s = 30;  // connecting, TLS handshake included
  long stall_timeout_s = 60;    // no byte received while waiting for or reading the answer
  long total_timeout_s = 300;   // the whole fetch, redirects included
  size_t max_body = 64u << 20;  // after decompression
  int max_requests = 10;        // redirects included
};

struct FetchError {
  // kRequest: no response was obtained; the message is `Get "<url>": <cause>`.
  // kBody: a response arrived, but its body could not be read whole.
  enum Stage { kRequest, kBody } stage;
  Error error;
};

// The body of the answer to a GET of url, whatever its status.
platform::Expected<std::string, FetchError> Get(const std::string& url,
                                                const FetchSettings& settings = {});

// url with the password of its user information, if any, replaced by "xxxxx".
std::string RedactUrl(const std::string& url);

}  // namespace platform
