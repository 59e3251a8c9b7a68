// The security tracker's list of advisories: each one's CVE ids and the fixed version of
// each source package per Debian release, read as the list arrives.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/error.hpp"
#include "platform/io.hpp"

namespace debian {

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
struct TrackerLine {
  enum Kind { kOther, kHead, kCves, kFixed, kNote } kind = kOther;
  // kHead: the advisory id as written, the day as written ("29 Mar 2023") and the title,
  // from the id to the line's end ("DSA-5380-1 xorg-server - security update").
  std::string_view id, date, title;
  std::vector<std::string_view> cves;  // kCves
  // kFixed: a version or a status (the marker's word), and the note, if any.
  std::string_view release, package, version, status, note;
};
TrackerLine ParseTrackerLine(std::string_view line);

// The day of a head's date as written ("29 Mar 2023", "1 Apr 2005") as YYYY-MM-DD
// ("2023-03-29"); empty for a month that is no English abbreviation.
std::string TrackerDay(std::string_view date);

// The key under which the list is matched for an advisory id as written ("DSA-5380-1",
// "DLA-0001-1", "DSA-123"): "DSA-N-R", its numbers without leading zeros (the list writes
// its first LTS advisories "DLA-0001-1"); an id without a revision (as older titles and
// heads are written) is revision 1. Empty for a text that is no such id.
std::string TrackerKey(std::string_view id);

// What the list says of one advisory.
struct TrackerFix {
  std::string release, package, version;  // version: empty for a marker
  std::string status;                     // a marker's word; empty for a version
  std::string note;                       // the note in parentheses, if any
};
// An indented line of an entry that begins as a release line does ("[bullseye] - gzip
// 1.10-4+deb11u1 (bug #1009168") but cannot be read as one.
struct TrackerUnread {
  size_t line;          // its number in the list, from 1
  std::string release;  // the text inside its brackets; empty where they do not close
};
struct TrackerEntry {
  std::vector<std::string> cves;      // in the list's order
  std::vector<TrackerFix> fixed;      // one for each release line, in the list's order
  std::vector<TrackerUnread> unread;  // the release lines that cannot be read
};
using TrackerEntries = std::unordered_map<std::string, TrackerEntry>;  // by TrackerKey

// Lines longer than this are passed over unread, unless they belong to a wanted entry: no
// real line comes near it, and those of entries nobody wants are not looked at anyway. A
// wanted entry's line is read whole, however long, within kMaxTrackerDetails.
inline constexpr size_t kMaxTrackerLine = 1u << 20;

// What the wanted entries may hold in all, counted as the bytes of their lines and
// kTrackerWordCost more for each word of them (blank-separated): about the room a kept id,
// or a part of a release line, takes beside its bytes. The reader, the get's JSON and its
// texts take up to 8 times what is counted, so this is what keeps a get with details within
// its memory bound on any list, however its bytes are shaped (one id of 60 MiB, 30 million
// one-letter ids, 5 million short release lines, heads of 940,000 wanted advisories, or
// that spread over many entries). The published lists are far inside it: their largest
// entry counts 7 KiB, all their entries together 3.7 MiB; a line of 80,000 ids 3.9 MiB.
inline constexpr size_t kMaxTrackerDetails = 16u << 20;
inline constexpr size_t kTrackerWordCost = 32;

// Why a list could not be read. kBody: the source failed, or it ended inside a line, which
// the published lists never do (each line ends in a line feed), so the list was cut short.
// kList: what arrived is no list, or a wanted entry cannot be read.
struct TrackerListError {
  enum Stage { kBody, kList } stage;
  platform::Error error;
  const std::string& message() const { return error.message(); }
};
using TrackerListResult = platform::Expected<TrackerEntries, TrackerListError>;

// Reads the list from source line by line as it arrives, keeping only the entries whose
// key is wanted; of an id listed twice, the first entry wins. A carriage return before a
// line feed is dropped before anything else looks at the line. A head at the left margin
// starts an entry; any other line there that begins with "[" ends the entry before it (its
// lines are nobody's), while one that does not (a note, a comment, "begin claimed by …") is
// passed over and ends nothing. An indented line that fits no form is passed over too.
// Fails (kBody) when source fails or the list ends inside a line; (kList) when no line at
// all is the head of an entry (a sign-in page, say, is no list), and when a line of a
// wanted entry is not UTF-8, or takes the wanted entries past kMaxTrackerDetails, naming
// the advisory and the line.
TrackerListResult ReadTrackerList(platform::Reader& source,
                                  const std::unordered_set<std::string>& wanted);

// The head of an entry that ReadTrackerList kept, for a reader that needs its title (an
// entry does not keep it: the details of many advisories have no use for it).
struct TrackerHead {
  std::string key, title;  // the title as TrackerLine has it
  bool of_day = false;     // dated the day asked for
};

// ReadTrackerList keeping also the entries whose head is dated day (YYYY-MM-DD, as
// TrackerDay gives it; empty: none), the advisories of a day that only the list still
// holds; and, when heads is given, the head of each entry kept, in the list's order.
TrackerListResult ReadTrackerList(platform::Reader& source,
                                  const std::unordered_set<std::string>& wanted,
                                  std::string_view day, std::vector<TrackerHead>* heads);

// ReadTrackerList keeping every entry of the list, for a reader that needs them all at
// once, looked up by key.
TrackerListResult ReadEveryTrackerEntry(platform::Reader& source);

// Every entry of the list as ReadEveryTrackerEntry reads them, each handed to take once it
// is whole, in the list's order, and none kept: for a reader that needs a little of each
// (the audit: the fixes for one release), where keeping them all would cost what the
// whole list holds; the bound of kMaxTrackerDetails then holds for each entry alone. The
// entry handed is reused after take returns. A failure of take ends the reading with it
// (kList). On a failure, the entries already handed over are to be dropped: the list is no
// list, or was cut short.
using TrackerEntryFn =
    std::function<platform::Status(const std::string& key, const TrackerEntry& entry)>;
platform::Expected<void, TrackerListError> ReadEveryTrackerEntry(platform::Reader& source,
                                                                 const TrackerEntryFn& take);

}  // namespace debian
