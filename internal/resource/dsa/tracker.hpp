// The security tracker's list of advisories: each one's CVE ids and the fixed version of
// each source package per Debian release, read as the list arrives.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/error.hpp"
#include "platform/io.hpp"
#include "resource/dsa/title.hpp"

namespace dsa {

// The tracker's lists, for feed "dsa" and feed "dla".
inline constexpr const char* kDsaTrackerUrl =
    "https://salsa.debian.org/security-tracker-team/security-tracker/-/raw/master/data/DSA/list";
inline constexpr const char* kDlaTrackerUrl =
    "https://salsa.debian.org/security-tracker-team/security-tracker/-/raw/master/data/DLA/list";

// One line of the list, by its shape. Its texts point into the line.
//   head:  "[29 Mar 2023] DSA-5380-1 xorg-server - security update" (at the line's start)
//   cves:  "{CVE-2023-1393 CVE-2023-1394}" (indented, as are the rest; may be "{}")
//   fixed: "[bullseye] - xorg-server 2:1.20.11-1+deb11u6", or with a marker for the
//          version: "[lenny] - vlc <not-affected>"; either may be followed by a note in
//          parentheses, a marker's reason or a remark on a version: "(Vulnerable code not
//          present)", "(bug #365910; medium)"
//   note:  "NOTE: ..."
// Indentation is tabs, spaces or both; a carriage return before the line feed, and blanks
// at the end, are passed over. Any other line is kOther.
struct trackerLine {
  enum Kind { kOther, kHead, kCves, kFixed, kNote } kind = kOther;
  std::string_view id;                 // kHead: the advisory id as written
  std::vector<std::string_view> cves;  // kCves
  // kFixed: a version or a status (the marker's word), and the note, if any.
  std::string_view release, package, version, status, note;
};
trackerLine parseTrackerLine(std::string_view line);

// The id under which the list is matched: "DSA-N-R", its numbers without leading zeros (the
// list writes its first LTS advisories "DLA-0001-1"); an id without a revision (as older
// titles and heads are written) is revision 1.
std::string trackerKey(const advisoryId& id);

// What the list says of one advisory.
struct trackerFix {
  std::string release, package, version;  // version: empty for a marker
  std::string status;                     // a marker's word; empty for a version
  std::string note;                       // the note in parentheses, if any
};
struct trackerEntry {
  std::vector<std::string> cves;  // in the list's order
  std::vector<trackerFix> fixed;  // one for each release line, in the list's order
};
using trackerEntries = std::unordered_map<std::string, trackerEntry>;  // by trackerKey

// Lines longer than this are passed over, unread: no real line comes near it.
inline constexpr size_t kMaxTrackerLine = 1u << 20;

// Reads the list from source line by line as it arrives, keeping only the entries whose
// key is wanted; of an id listed twice, the first entry wins. A line that fits no form is
// passed over. Fails when source fails, or when no line at all is the head of an entry (a
// sign-in page, say, is no list).
platform::Result<trackerEntries> readTrackerList(platform::Reader& source,
                                                 const std::unordered_set<std::string>& wanted);

// Fetches the list at url as the feed is fetched (trust, proxy, redirects, gzip, bounds and
// time limits) and reads it as it arrives.
platform::Result<trackerEntries> fetchTrackerList(const std::string& url,
                                                  const std::unordered_set<std::string>& wanted);

}  // namespace dsa
