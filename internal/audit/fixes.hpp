// What the audit checks against: advisories and the fixes each names per Debian release,
// from the files a get with details writes or from the tracker's lists.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace audit {

// One release line of an advisory: a fixed version, or a marker where there is none.
struct Fix {
  std::string release, package;
  std::string version;  // empty for a marker
  std::string status;   // the marker's word ("unfixed", "not-affected", ...); empty for a version
};

struct Advisory {
  std::string id;  // "DSA-5380-1"
  std::vector<Fix> fixed;
};

struct Advisories {
  std::vector<Advisory> advisories;
  size_t without_id = 0;  // entries of advisories files with no id: nothing to check
  // Of the tracker lists read: how many release lines were for the audited release, and
  // the releases named by those that had none (to tell a misspelt release from a list
  // older than it).
  size_t list_fixes = 0;
  std::set<std::string> list_releases;
  // Every release that a release line of the inputs names.
  std::set<std::string> releases;
  // Toward the bounds of the inputs: files opened, their bytes, what is kept (fixes.cpp).
  size_t inputs = 0, input_bytes = 0, held = 0;
};

// Adds the advisories of an advisories.json that a get with params: {details: true} wrote,
// each with its fixes for release alone, read as the file arrives. Fails for a file that
// is not one a get writes, for one that holds no entry at all ("[]": nothing checked),
// and for an entry with an id but no "fixed" (a get without details), saying how to get
// them.
platform::Status ReadAdvisoriesFile(const std::string& path, const std::string& release,
                                    Advisories* into);

// Adds every entry of a tracker list (data/DSA/list, data/DLA/list), in the order of their
// numbers, read with the list reader the get uses too, each with its fixes for release alone (a
// list names thousands for other releases, which never apply). Fails for a file that
// cannot be read, for one that is no list, and for a release line of release (or of no
// release that can be told) that cannot be read.
//
// Both fail past the bounds of fixes.cpp: the number and the size of the inputs, and what
// is kept of them, so that the audit's memory stays bounded whatever they hold.
platform::Status ReadTrackerListFile(const std::string& path, const std::string& release,
                                     Advisories* into);

}  // namespace audit
