// Reading a response head line by line.
#include "platform/http/httphead.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

TEST(ResponseHeadTest, ReadsTheFinalResponse) {
  struct {
    std::string name;
    std::vector<std::string> lines;
    long status;
    bool complete;
    std::optional<std::string> location;
    bool gzip, redirect;
  } cases[] = {
      {"a plain answer",
       {"HTTP/1.1 200 OK\r\n", "Content-Type: text/xml\r\n", "\r\n"},
       200,
       true,
       std::nullopt,
       false,
       false},
      {"HTTP/2 status line",
       {"HTTP/2 302\r\n", "location: /next\r\n", "\r\n"},
       302,
       true,
       "/next",
       false,
       true},
      {"head not yet ended",
       {"HTTP/1.1 200 OK\r\n", "Content-Encoding: gzip\r\n"},
       200,
       false,
       std::nullopt,
       true,
       false},
      {"interim answers are passed over",
       {"HTTP/1.1 100 Continue\r\n", "Location: /early\r\n", "Content-Encoding: gzip\r\n", "\r\n",
        "HTTP/1.1 103 Early Hints\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "\r\n"},
       200,
       true,
       std::nullopt,
       false,
       false},
      {"an interim answer does not end the head",
       {"HTTP/1.1 100 Continue\r\n", "\r\n"},
       100,
       false,
       std::nullopt,
       false,
       false},
      {"the first Location wins",
       {"HTTP/1.1 301 Moved\r\n", "Location: /one\r\n", "LOCATION: /two\r\n", "\r\n"},
       301,
       true,
       "/one",
       false,
       true},
      {"an empty Location is no Location",
       {"HTTP/1.1 302 Found\r\n", "Location:  \r\n", "\r\n"},
       302,
       true,
       std::nullopt,
       false,
       false},
      {"an empty Location does not hide a later one",
       {"HTTP/1.1 302 Found\r\n", "Location:\r\n", "Location: /later\r\n", "\r\n"},
       302,
       true,
       "/later",
       false,
       true},
      {"blanks around names and values",
       {"HTTP/1.1 307 Temporary\r\n", "Location \t:\t https://x.example/a b \r\n", "\r\n"},
       307,
       true,
       "https://x.example/a b",
       false,
       true},
      {"a Location on a status that is no redirect",
       {"HTTP/1.1 201 Created\r\n", "Location: /made\r\n", "\r\n"},
       201,
       true,
       "/made",
       false,
       false},
      {"every redirect status",
       {"HTTP/1.1 308 Permanent\r\n", "Location: /p\r\n", "\r\n"},
       308,
       true,
       "/p",
       false,
       true},
      {"304 is not followed",
       {"HTTP/1.1 304 Not Modified\r\n", "Location: /p\r\n", "\r\n"},
       304,
       true,
       "/p",
       false,
       false},
      {"Content-Encoding in any letter case",
       {"HTTP/1.1 200 OK\r\n", "content-encoding: GZip\r\n", "\r\n"},
       200,
       true,
       std::nullopt,
       true,
       false},
      {"the last Content-Encoding counts",
       {"HTTP/1.1 200 OK\r\n", "Content-Encoding: gzip\r\n", "Content-Encoding: br\r\n", "\r\n"},
       200,
       true,
       std::nullopt,
       false,
       false},
      {"another encoding is not gzip",
       {"HTTP/1.1 200 OK\r\n", "Content-Encoding: x-gzip\r\n", "\r\n"},
       200,
       true,
       std::nullopt,
       false,
       false},
      {"a status that is not a number",
       {"HTTP/1.1 2x0 OK\r\n", "\r\n"},
       0,
       false,
       std::nullopt,
       false,
       false},
      {"a status run into its reason phrase",
       {"HTTP/1.1 200OK\r\n", "\r\n"},
       0,
       false,
       std::nullopt,
       false,
       false},
      {"blanks around the status, read leniently",
       {"HTTP/1.1  302\tFound\r\n", "Location: /n\r\n", "\r\n"},
       302,
       true,
       "/n",
       false,
       true},
      {"trailer fields do not change the head",
       {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked\r\n", "\r\n",
        "Content-Encoding: gzip\r\n", "\r\n"},
       200,
       true,
       std::nullopt,
       false,
       false},
      {"a trailer does not undo gzip",
       {"HTTP/2 200\r\n", "content-encoding: gzip\r\n", "\r\n", "content-encoding: identity\r\n",
        "\r\n"},
       200,
       true,
       std::nullopt,
       true,
       false},
      {"a Location in a trailer is no redirect",
       {"HTTP/2 302\r\n", "\r\n", "location: /next\r\n", "\r\n"},
       302,
       true,
       std::nullopt,
       false,
       false},
      {"nor is a status line after the head",
       {"HTTP/1.1 404 Not Found\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "\r\n"},
       404,
       true,
       std::nullopt,
       false,
       false},
      {"lines without a colon are passed over",
       {"HTTP/1.1 302 Found\r\n", "garbage\r\n", "Location: /n\r\n", "\r\n"},
       302,
       true,
       "/n",
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseHead head;
    for (const auto& line : c.lines) head.AddLine(line);
    EXPECT_EQ(head.status(), c.status);
    EXPECT_EQ(head.complete(), c.complete);
    EXPECT_EQ(head.location(), c.location);
    EXPECT_EQ(head.gzip(), c.gzip);
    EXPECT_EQ(head.redirect(), c.redirect);
  }
}

TEST(ResponseHeadTest, StatusTextForMessages) {
  struct {
    std::string line, want;
    bool success;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\n", "404 Not Found", false},
      {"HTTP/2 404 \r\n", "404 Not Found", false},  // no reason phrase over HTTP/2
      {"HTTP/1.1 503 Service Temporarily Unavailable\r\n", "503 Service Temporarily Unavailable",
       false},
      {"HTTP/1.1 302\r\n", "302 Found", false},
      {"HTTP/1.1 500 \xc3\xa9"
       "chec\r\n",
       "500 Internal Server Error", false},
      {"HTTP/1.1 500 a\x1b[2Jb\r\n", "500 Internal Server Error", false},
      {"HTTP/1.1 500 " + std::string(100, 'x') + "\r\n", "500 " + std::string(100, 'x'), false},
      {"HTTP/1.1 500 " + std::string(101, 'x') + "\r\n", "500 Internal Server Error", false},
      {"HTTP/2 599\r\n", "599", false},
      {"HTTP/1.1 299 Odd\r\n", "299 Odd", true},
      {"HTTP/1.1 206 Partial\r\n", "206 Partial", false},
      {"HTTP/1.1 300 Multiple Choices\r\n", "300 Multiple Choices", false},
      {"HTTP/1.1 199 Interim\r\n", "199 Interim", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ResponseHead head;
    head.AddLine(c.line);
    EXPECT_EQ(head.StatusText(), c.want);
    EXPECT_EQ(head.success(), c.success);
  }
}

}  // namespace
}  // namespace platform
