#include "resource/dsa/trackerfetch.hpp"

#include "platform/https.hpp"

namespace dsa {

using platform::Fail;
using platform::Result;

Result<trackerEntries> readTrackerResponse(platform::Reader& body,
                                           const std::unordered_set<std::string>& wanted) {
  auto read = debian::ReadTrackerList(body, wanted);
  if (read) return std::move(*read);
  if (read.error().stage == debian::TrackerListError::kBody) {
    return Fail("could not read the tracker's list from response: %w", read.error().error);
  }
  return Fail("could not parse the tracker's list: %w", read.error().error);
}

Result<trackerEntries> fetchTrackerList(const std::string& url,
                                        const std::unordered_set<std::string>& wanted) {
  platform::FetchSettings settings;
  settings.user_agent = "kestrel/" KESTREL_VERSION;
  // The list has no count and no end line: cut at a line's end, it reads as a shorter list.
  settings.require_close_notify = true;
  Result<trackerEntries> read = Fail("EOF");
  auto fetched = platform::Get(
      url, settings, [&](platform::Reader& body) { read = readTrackerResponse(body, wanted); });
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
