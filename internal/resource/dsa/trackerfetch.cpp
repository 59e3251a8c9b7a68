#include "resource/dsa/trackerfetch.hpp"

#include <optional>

#include "platform/http/https.hpp"

namespace dsa {

using platform::Fail;
using platform::Result;

namespace {

// A body that is written to copy as it is read; a failure to write it ends the reading.
class copyingReader : public platform::Reader {
 public:
  copyingReader(platform::Reader& body, platform::Writer& copy) : body_(body), copy_(copy) {}
  Result<size_t> Read(char* buf, size_t size) override {
    auto n = body_.Read(buf, size);
    if (!n || *n == 0) return n;
    if (auto ok = copy_.Write(std::string_view(buf, *n)); !ok) {
      failed_ = ok.error();
      return platform::Unexpected(ok.error());
    }
    return n;
  }
  const std::optional<platform::Error>& failed() const { return failed_; }

 private:
  platform::Reader& body_;
  platform::Writer& copy_;
  std::optional<platform::Error> failed_;
};

}  // namespace

Result<trackerList> readTrackerResponse(platform::Reader& body, const trackerWants& wants) {
  std::optional<copyingReader> copying;
  if (wants.copy) copying.emplace(body, *wants.copy);
  static const std::unordered_set<std::string> kNone;
  trackerList list;
  auto read = debian::ReadTrackerList(copying ? *copying : body, wants.keys ? *wants.keys : kNone,
                                      wants.day, wants.heads ? &list.heads : nullptr);
  if (copying && copying->failed()) {
    return Fail("could not copy the tracker's list: %w", *copying->failed());
  }
  if (read) {
    list.entries = std::move(*read);
    return list;
  }
  if (read.error().stage == debian::TrackerListError::kBody) {
    return Fail("could not read the tracker's list from response: %w", read.error().error);
  }
  return Fail("could not parse the tracker's list: %w", read.error().error);
}

Result<trackerList> fetchTrackerList(const std::string& url, const trackerWants& wants) {
  platform::FetchSettings settings;
  settings.user_agent = "kestrel/" KESTREL_VERSION;
  // The list has no count and no end line: cut at a line's end, it reads as a shorter list.
  settings.require_close_notify = true;
  // Get calls the reader whenever it succeeds; this stands only for a reader that never ran.
  Result<trackerList> read = Fail("the body of the list was never read");
  auto fetched = platform::Get(
      url, settings, [&](platform::Reader& body) { read = readTrackerResponse(body, wants); });
  if (!fetched) {
    if (fetched.error().stage == platform::FetchError::kRequest) {
      return Fail("could not fetch the security tracker's list: %w", fetched.error().error);
    }
    return Fail("could not read the tracker's list from response: %w", fetched.error().error);
  }
  return read;
}

const char* defaultTrackerUrl(std::string_view key) {
  return key.starts_with("DLA-") ? kDlaTrackerUrl : kDsaTrackerUrl;
}

}  // namespace dsa
