#include "platform/http/https.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "platform/http/fetchpolicy.hpp"
#include "platform/http/gzip.hpp"
#include "platform/http/httphead.hpp"
#include "platform/http/proxy.hpp"
#include "platform/http/url.hpp"
#include "platform/io.hpp"
#include "platform/text.hpp"
#include "platform/tls/anchors.hpp"
#include "platform/tls/certlookup.hpp"
#include "platform/tls/truststore.hpp"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What every request of one fetch shares.
struct Fetch {
  explicit Fetch(const FetchSettings& s)
      : settings(s),
        trust(LoadTrustStore()),
        // curl adds "Accept: */*" unless told not to; gzip is asked for here and undone by
        // us, so that a cut-short stream is caught.
        headers(curl_slist_append(curl_slist_append(nullptr, "Accept:"), "Accept-Encoding: gzip")),
        deadline(s.now() + std::chrono::seconds(s.total_timeout_s)) {}

  const FetchSettings& settings;
  CertTrust trust;
  std::unique_ptr<curl_slist, ListDeleter> headers;
  Clock::time_point deadline;
};

// The state of one request while libcurl runs it.
struct Exchange {
  CURL* easy = nullptr;
  CertTrust* trust = nullptr;
  size_t limit = 0;
  std::optional<ProxyUrl> proxy;  // the proxy it goes through; none to go direct
  char errbuf[CURL_ERROR_SIZE] = "";
  ResponseHead head;
  // The TLS connection to the server, as libcurl gives it once the answer arrives (not the
  // one to an https proxy), and whether the server has sent close_notify on it. libcurl
  // tells neither itself: it has OpenSSL take an end of the stream without close_notify as
  // one with it, and frees the connection before the transfer is reported done.
  const SSL* tls = nullptr;
  bool close_notify = false;
  bool cut = false;  // the body of an answer that is not read came, and the transfer stopped
  std::unique_ptr<GzipInflater> inflater;
  std::string raw;    // body bytes received and not yet read, as they came (gzip or not)
  size_t raw_at = 0;  // how much of raw has been read
  size_t received = 0;
  std::optional<Error> body_error;
  std::exception_ptr escaped;  // thrown by a callback, rethrown once libcurl has returned

  static size_t onHeader(char* data, size_t, size_t n, void* self) {
    auto* x = static_cast<Exchange*>(self);
    if (!x->tls) {
      curl_tlssessioninfo* info = nullptr;
      if (curl_easy_getinfo(x->easy, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info &&
          info->backend == CURLSSLBACKEND_OPENSSL) {
        x->tls = static_cast<const SSL*>(info->internals);
      }
    }
    x->head.AddLine(std::string_view(data, n));
    return n;
  }

  // OpenSSL's record of each TLS message, here of each alert the server sends.
  static void onTlsMessage(int write_p, int, int content_type, const void* buf, size_t len,
                           SSL* ssl, void* self) {
    auto* x = static_cast<Exchange*>(self);
    if (!write_p && content_type == SSL3_RT_ALERT && len == 2 && ssl == x->tls &&
        static_cast<const unsigned char*>(buf)[1] == SSL_AD_CLOSE_NOTIFY) {
      x->close_notify = true;
    }
  }

  static size_t onBody(char* data, size_t, size_t n, void* self) {
    auto* x = static_cast<Exchange*>(self);
    if (!x->head.success()) {
      x->cut = true;
      return CURL_WRITEFUNC_ERROR;
    }
    // A plain body is bounded here; a gzip body as it is decoded.
    if (!x->head.gzip() && n > x->limit - x->received) {
      x->body_error = Error("response body exceeds " + std::to_string(x->limit >> 20) + " MiB");
      return CURL_WRITEFUNC_ERROR;
    }
    x->received += n;
    x->raw.append(data, n);
    return n;
  }
};

// A callback as libcurl calls it. libcurl is C, and nothing may unwind through it: what the
// callback throws (std::bad_alloc, say) stops the transfer and is kept in the Exchange.
template <size_t (*callback)(char*, size_t, size_t, void*)>
size_t contained(char* data, size_t size, size_t n, void* self) noexcept {
  try {
    return callback(data, size, n, self);
  } catch (...) {
    static_cast<Exchange*>(self)->escaped = std::current_exception();
    return 0;  // not n: the transfer fails
  }
}

// One request run by libcurl's multi interface on this thread: it runs until the final
// response's head is in, and then as fast as its body is read. libcurl keeps the fetch's
// time limit while it runs; a body that takes long to decode, from bytes already received
// (a gzip bomb), is held to the same deadline here.
class Transfer : public Reader {
 public:
  Transfer(CURL* easy, Exchange& x, const Fetch& fetch)
      : easy_(easy), multi_(curl_multi_init()), x_(x), fetch_(fetch) {
    if (!multi_ || curl_multi_add_handle(multi_, easy_) != CURLM_OK) finish(CURLE_OUT_OF_MEMORY);
  }
  ~Transfer() {
    if (multi_) {
      curl_multi_remove_handle(multi_, easy_);
      curl_multi_cleanup(multi_);
    }
  }

  // Runs until the head of the final response is in, or the transfer has ended.
  void RunHead() {
    while (!done_ && !x_.head.complete()) step();
  }
  CURLcode Code() const { return rc_; }

  Result<size_t> Read(char* buf, size_t size) override {
    if (!ended_ && !x_.body_error && fetch_.settings.now() >= fetch_.deadline) {
      x_.body_error = Error("the fetch took longer than " +
                            std::to_string(fetch_.settings.total_timeout_s) + " s");
      finish(CURLE_OPERATION_TIMEDOUT);
    }
    for (;;) {
      if (x_.body_error) return Unexpected(*x_.body_error);
      if (ended_) return 0;
      if (x_.head.gzip()) {
        if (!x_.inflater) x_.inflater = std::make_unique<GzipInflater>(x_.limit);
        std::string_view in = std::string_view(x_.raw).substr(x_.raw_at);
        auto n = x_.inflater->Inflate(in, buf, size);
        x_.raw_at = x_.raw.size() - in.size();
        if (!n) {
          x_.body_error = n.error();
          finish(CURLE_WRITE_ERROR);
          continue;
        }
        if (*n > 0) return *n;
      } else if (x_.raw_at < x_.raw.size()) {
        size_t n = std::min(size, x_.raw.size() - x_.raw_at);
        std::memcpy(buf, x_.raw.data() + x_.raw_at, n);
        x_.raw_at += n;
        return n;
      }
      x_.raw.clear();
      x_.raw_at = 0;
      if (!done_) {
        step();
        continue;
      }
      // The body has ended: cut short, or whole.
      if (rc_ != CURLE_OK) {
        x_.body_error =
            Error(x_.errbuf[0] ? std::string(Trim(x_.errbuf)) : curl_easy_strerror(rc_));
      } else if (fetch_.settings.require_close_notify && !x_.close_notify &&
                 !EndMarked(x_.head, contentLength())) {
        x_.body_error =
            Error("the connection ended without TLS close_notify, so the body may be cut short");
      } else if (x_.inflater) {
        if (auto ok = x_.inflater->Finish(); !ok) x_.body_error = ok.error();
      }
      ended_ = true;
    }
  }

  // Reads what is left of the body, dropping it.
  void Drain() {
    char buf[64 * 1024];
    for (;;) {
      auto n = Read(buf, sizeof buf);
      if (!n || *n == 0) return;
    }
  }

 private:
  void finish(CURLcode rc) {
    done_ = true;
    rc_ = rc;
  }

  // The body's length as libcurl read it from the head, -1 where it read none.
  curl_off_t contentLength() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
      return -1;
    }
    return length;
  }

  // Lets libcurl work, waiting for the network when it has nothing to do.
  void step() {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_, &running);
    if (x_.escaped) std::rethrow_exception(x_.escaped);
    if (mc != CURLM_OK) return finish(CURLE_OUT_OF_MEMORY);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg == CURLMSG_DONE) finish(m->data.result);
    }
    if (!done_ && x_.raw.empty()) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }

  CURL* easy_;
  CURLM* multi_;
  Exchange& x_;
  const Fetch& fetch_;
  bool done_ = false;
  bool ended_ = false;
  CURLcode rc_ = CURLE_OK;
};

FetchError requestError(const std::string& url, std::string_view cause) {
  return {FetchError::kRequest,
          Error("Get " + Quote(RedactUrl(url), kMaxQuotedName) + ": " + std::string(cause))};
}

CURLcode sslContext(CURL*, void* ssl_ctx, void* exchange) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  auto* x = static_cast<Exchange*>(exchange);
  SSL_CTX_set_msg_callback(ctx, Exchange::onTlsMessage);
  SSL_CTX_set_msg_callback_arg(ctx, x);
  // The run's own anchors come after the system's sources, which they add to.
  CertTrust& system = *x->trust;
  bool ok = system.Install(ctx) && RunAnchors().AddTo(SSL_CTX_get_cert_store(ctx), system);
  return ok ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// Sets up the whole TLS trust of handle, for the server and an https proxy alike: peer and
// host name verification on, libcurl's own CA settings (its built-in bundle path) off, and
// x.trust installed into each TLS context libcurl makes, which also reports to x the alerts
// its connection receives. x and its trust must outlive the transfer.
void applyTrust(CURL* c, Exchange& x) {
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // libcurl would otherwise load its built-in bundle whole (for the proxy as well); every
  // certificate comes from the context callback, which libcurl calls for both connections.
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_PROXY_CAPATH, nullptr);
  // A store kept between connections would carry one connection's lookups into another.
  curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, sslContext);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &x);
}

// Sets up handle for one GET of url within what is left of the fetch's time, through the
// proxy that the environment names for it (left in x.proxy). The error is the cause for the
// message of the failed Get.
Status configure(CURL* c, const std::string& url, Fetch& fetch, Exchange& x) {
  const FetchSettings& s = fetch.settings;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(fetch.deadline - s.now());
  if (left.count() <= 0) return Fail("no time left for the request");
  auto parts = ParseUrl(url, /*any_scheme=*/false);
  if (!parts) return Fail("malformed URL");
  const std::string& scheme = parts->scheme;
  if (scheme != "https" && scheme != "http") {
    return Fail("unsupported protocol scheme " + Quote(scheme));
  }
  // Plain http goes direct: only a test's loopback server is ever asked that way, since a
  // redirect from https to http is refused.
  if (scheme == "https") {
    auto chosen = ProxyFor(parts->host, parts->port ? parts->port : 443);
    if (!chosen) return Propagate(chosen);
    x.proxy = std::move(*chosen);
  }
  std::string proxy_url = x.proxy ? x.proxy->Url() : "";

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(c, CURLOPT_USERAGENT, s.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, fetch.headers.get());
  // "" goes direct, whatever curl would read from the environment itself.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy_url.c_str());
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  x.easy = c;
  x.trust = &fetch.trust;
  applyTrust(c, x);

  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, s.connect_timeout_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, s.stall_timeout_s);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, contained<Exchange::onHeader>);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, contained<Exchange::onBody>);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, x.errbuf);
  return {};
}

}  // namespace

platform::Expected<void, FetchError> Get(const std::string& first_url,
                                         const FetchSettings& settings, const BodySink& sink) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return Unexpected(requestError(first_url, "cannot initialise libcurl"));

  Fetch fetch(settings);

  std::string url = first_url;
  for (int request = 1;; ++request) {
    std::unique_ptr<CURL, EasyDeleter> c(curl_easy_init());
    if (!c) return Unexpected(requestError(url, "cannot start a request"));
    Exchange x;
    x.limit = settings.max_body;
    if (auto ok = configure(c.get(), url, fetch, x); !ok) {
      return Unexpected(requestError(url, ok.error().message()));
    }
    Transfer t(c.get(), x, fetch);
    t.RunHead();
    if (x.head.complete()) {
      // The body of an answer that is not read is not waited for.
      Hop hop = NextHop(url, x.head, request, settings.max_requests);
      if (hop.action == Hop::kFail) return Unexpected(requestError(hop.url, hop.cause));
      if (hop.action == Hop::kFollow) {
        url = std::move(hop.url);
        continue;
      }
      sink(t);
      t.Drain();
    }
    CURLcode rc = t.Code();
    if (x.body_error) return Unexpected(FetchError{FetchError::kBody, *x.body_error});
    if (!x.head.complete() && (rc == CURLE_OK || x.cut)) {
      return Unexpected(requestError(url, "no final response status could be read"));
    }
    if (rc != CURLE_OK) {
      std::string cause = FailureCause(rc, x.errbuf, x.head, x.proxy);
      if (rc == CURLE_SSL_CONNECT_ERROR && !fetch.trust.VerifyError().empty()) {
        // A refused certificate that libcurl words as a bare handshake failure (behind an
        // https proxy): say what was refused, as libcurl does for a direct connection.
        cause = "SSL certificate problem: " + fetch.trust.VerifyError();
      }
      if (!fetch.trust.Failure().empty()) {
        cause = "cannot use the trust store: " + fetch.trust.Failure();
      } else {
        cause += fetch.trust.FailureNote();
      }
      if (x.head.complete()) return Unexpected(FetchError{FetchError::kBody, Error(cause)});
      return Unexpected(requestError(url, cause));
    }
    return {};
  }
}

}  // namespace platform
