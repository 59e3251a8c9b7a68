// The get's side of the security tracker's list: where the lists are, fetching one, and
// its failures worded as a get reports them. The list itself is read by debian/tracker.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "debian/tracker.hpp"
#include "platform/error.hpp"
#include "platform/io.hpp"
#include "resource/dsa/title.hpp"

namespace dsa {

// The tracker's lists, for feed "dsa" and feed "dla".
inline constexpr const char* kDsaTrackerUrl =
    "https://salsa.debian.org/security-tracker-team/security-tracker/-/raw/master/data/DSA/list";
inline constexpr const char* kDlaTrackerUrl =
    "https://salsa.debian.org/security-tracker-team/security-tracker/-/raw/master/data/DLA/list";

using trackerFix = debian::TrackerFix;
using trackerEntry = debian::TrackerEntry;
using trackerEntries = debian::TrackerEntries;

// The key under which the list is matched for an advisory's id (debian::TrackerKey).
inline std::string trackerKey(const advisoryId& id) { return debian::TrackerKey(id.text); }

// debian::ReadTrackerList on the body of a response, its failures worded as a get reports
// them: "could not read the tracker's list from response: …" for kBody, "could not parse
// the tracker's list: …" for kList.
platform::Result<trackerEntries> readTrackerResponse(platform::Reader& body,
                                                     const std::unordered_set<std::string>& wanted);

// Fetches the list at url as the feed is fetched (trust, proxy, redirects, gzip, bounds and
// time limits) and reads it as it arrives.
platform::Result<trackerEntries> fetchTrackerList(const std::string& url,
                                                  const std::unordered_set<std::string>& wanted);

// The default list for an advisory's key: the DSA list for "DSA-…", the DLA list for "DLA-…".
const char* defaultTrackerUrl(std::string_view key);

}  // namespace dsa
