#include <gtest/gtest.h>

#include <chrono>

#include "gzip_of.hpp"
#include "local_server.hpp"
#include "platform/http/https.hpp"

namespace platform {
namespace {

TEST(HttpsTest, AnUnsupportedSchemeFailsBeforeAnyRequest) {
  auto got = Get("ftp://www.debian.org/x", {}, [](Reader&) { ADD_FAILURE() << "a body was read"; });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().stage, FetchError::kRequest);
  EXPECT_EQ(got.error().error.message(),
            "Get \"ftp://www.debian.org/x\": unsupported protocol scheme \"ftp\"");
}

// What a Get of the first answer gives: the body read, or the error and its stage.
struct Fetched {
  std::string body;
  std::string error;  // "request: ..." or "body: ...", empty when none
  bool read = false;  // the sink was called
};
Fetched fetch(LocalServer& server, const FetchSettings& settings = {}) {
  Fetched f;
  auto got = Get(server.Url(), settings, [&](Reader& body) {
    f.read = true;
    char buf[4096];
    for (;;) {
      auto n = body.Read(buf, sizeof buf);
      if (!n || *n == 0) return;
      f.body.append(buf, *n);
    }
  });
  if (!got) {
    f.error = (got.error().stage == FetchError::kRequest ? "request: " : "body: ") +
              got.error().error.message();
  }
  return f;
}

std::string chunked(std::string_view head, std::string_view body, std::string_view trailer) {
  std::string out(head);
  out += "Transfer-Encoding: chunked\r\n\r\n";
  if (!body.empty()) {
    char size[32];
    snprintf(size, sizeof size, "%zx\r\n", body.size());
    out += size + std::string(body) + "\r\n";
  }
  return out + "0\r\n" + std::string(trailer) + "\r\n";
}

TEST(HttpsTest, OnlyA2xxAnswerIsRead) {
  const std::string doc = "<r><item/></r>";
  struct {
    std::string name, answer, want_error, want_body;
  } cases[] = {
      {"an error page in XML", "HTTP/1.1 404 Not Found\r\nContent-Length: 14\r\n\r\n" + doc,
       "the server answered 404 Not Found", ""},
      {"the server's reason phrase",
       "HTTP/1.1 503 Down for maintenance\r\nContent-Length: 14\r\n\r\n" + doc,
       "the server answered 503 Down for maintenance", ""},
      {"a reason phrase not fit to show",
       "HTTP/1.1 500 \xc3\xa9"
       "chec\r\nContent-Length: 0\r\n\r\n",
       "the server answered 500 Internal Server Error", ""},
      {"a redirect status without a Location",
       "HTTP/1.1 302 Found\r\nContent-Length: 14\r\n\r\n" + doc,
       "the server answered 302 Found with no Location", ""},
      {"a Location on 304 is not followed", "HTTP/1.1 304 Not Modified\r\nLocation: /x\r\n\r\n",
       "the server answered 304 Not Modified", ""},
      {"a body that never comes is not waited for",
       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 1000000\r\n\r\n",
       "the server answered 500 Internal Server Error", ""},
      {"201 is read", "HTTP/1.1 201 Created\r\nContent-Length: 14\r\n\r\n" + doc, "", doc},
      {"204 is read, empty", "HTTP/1.1 204 No Content\r\n\r\n", "", ""},
      {"a status line that cannot be read", "HTTP/1.1 200OK\r\nContent-Length: 14\r\n\r\n" + doc,
       "no final response status could be read", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalServer server({c.answer});
    ASSERT_NE(server.port(), 0) << "no loopback port";
    Fetched f = fetch(server);
    if (c.want_error.empty()) {
      EXPECT_EQ(f.error, "");
      EXPECT_TRUE(f.read);
    } else {
      EXPECT_EQ(f.error, "request: Get \"" + server.Url() + "\": " + c.want_error);
      EXPECT_FALSE(f.read);
    }
    EXPECT_EQ(f.body, c.want_body);
  }
}

// Trailer fields come to the header callback as head lines do; none may change the head.
TEST(HttpsTest, TrailerFieldsAreNotAppliedToTheHead) {
  const std::string doc = "<r><item/></r>";
  LocalServer plain({chunked("HTTP/1.1 200 OK\r\n", doc, "Content-Encoding: gzip\r\n")});
  LocalServer gzip({chunked("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", GzipOf(doc),
                            "Content-Encoding: identity\r\n")});
  LocalServer moved({chunked("HTTP/1.1 302 Found\r\n", "", "Location: /next\r\n"), doc});
  for (LocalServer* server : {&plain, &gzip, &moved}) ASSERT_NE(server->port(), 0);

  Fetched f = fetch(plain);
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(f.body, doc);
  f = fetch(gzip);
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(f.body, doc);
  f = fetch(moved);
  EXPECT_EQ(f.error,
            "request: Get \"" + moved.Url() + "\": the server answered 302 Found with no Location");
  EXPECT_EQ(moved.served(), 1);
}

// The clock of the fetch, moved on by the test.
std::chrono::steady_clock::time_point fake_now;
std::chrono::steady_clock::time_point fakeClock() { return fake_now; }

// libcurl keeps the time limit only while it runs; bytes already received (a gzip bomb of
// costly XML, say) are decoded past it unless the reads are held to it too.
TEST(HttpsTest, TheTimeLimitHoldsWhileTheBodyIsDecoded) {
  const std::string doc(4 << 20, 'x');
  struct {
    std::string name, answer;
  } cases[] = {
      {"gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + GzipOf(doc)},
      {"plain", "HTTP/1.1 200 OK\r\n\r\n" + doc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalServer server({c.answer});
    ASSERT_NE(server.port(), 0);
    FetchSettings settings;
    settings.now = fakeClock;
    fake_now = std::chrono::steady_clock::now();
    std::vector<std::string> reads;
    auto got = Get(server.Url(), settings, [&](Reader& body) {
      char buf[4096];
      for (int i = 0; i < 3; ++i) {
        auto n = body.Read(buf, sizeof buf);
        reads.push_back(n ? std::to_string(*n) : n.error().message());
        fake_now += std::chrono::seconds(150);  // past the limit at the third read
      }
    });
    EXPECT_EQ(reads,
              (std::vector<std::string>{"4096", "4096", "the fetch took longer than 300 s"}));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().stage, FetchError::kBody);
    EXPECT_EQ(got.error().error.message(), "the fetch took longer than 300 s");
  }
}

}  // namespace
}  // namespace platform
