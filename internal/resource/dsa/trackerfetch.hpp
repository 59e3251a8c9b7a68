// The get's side of the security tracker's list: where the lists are, fetching one, and
// its failures worded as a get reports them. The list itself is read by debian/tracker.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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

using trackerHead = debian::TrackerHead;

// What a get wants of one list: the entries of keys (none when null), those whose head is
// dated day (YYYY-MM-DD; empty: none), with heads the heads of the entries kept, and with
// copy the list itself, written there whole (decoded) as it arrives.
struct trackerWants {
  const std::unordered_set<std::string>* keys = nullptr;
  std::string day;
  bool heads = false;
  platform::Writer* copy = nullptr;
};
// What the list gave: the entries, and when asked for, their heads in the list's order.
struct trackerList {
  trackerEntries entries;
  std::vector<trackerHead> heads;
};

// debian::ReadTrackerList on the body of a response, its failures worded as a get reports
// them: "could not read the tracker's list from response: …" for kBody, "could not parse
// the tracker's list: …" for kList, "could not copy the tracker's list: …" for the copy.
platform::Result<trackerList> readTrackerResponse(platform::Reader& body,
                                                  const trackerWants& wants);

// Fetches the list at url as the feed is fetched (trust, proxy, redirects, gzip, bounds and
// time limits) and reads it as it arrives.
platform::Result<trackerList> fetchTrackerList(const std::string& url, const trackerWants& wants);

// The default list for an advisory's key: the DSA list for "DSA-…", the DLA list for "DLA-…".
const char* defaultTrackerUrl(std::string_view key);

}  // namespace dsa
