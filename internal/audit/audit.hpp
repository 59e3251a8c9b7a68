// The comparison: installed packages against the fixes of advisories for one release.
#pragma once

#include <string>
#include <vector>

#include "audit/fixes.hpp"
#include "debian/packages.hpp"
#include "platform/error.hpp"

namespace audit {

struct Finding {
  enum Verdict { kAffected, kNoFix } verdict;
  std::string advisory, source, package, installed;  // installed: the binary's version
  std::string source_version;                        // the version compared
  std::string fixed;                                 // kAffected: the fixed version
  std::string status;                                // kNoFix: the marker
};

struct Report {
  std::string release;
  std::vector<Finding> findings;  // by advisory in the order given, then by package
  size_t packages = 0;            // installed binary packages
  size_t advisories = 0;          // advisories with an id (each once)
  size_t fixes = 0;               // release lines of those for the release
  size_t without_id = 0;
  size_t affected = 0, no_fix = 0;
};

// The source under which the tracker lists what binary was built from, and the version to
// compare: the database's source and its version, but for the sources in the table of
// audit.cpp (signed kernels).
struct SourceName {
  std::string name, version;
};
SourceName TrackedSource(const debian::InstalledPackage& binary);

// For each fix of release in advisories and each installed binary of its source: affected
// when the binary's source version is older than the fixed version; no-fix for a marker
// other than "not-affected". Fixes for other releases do not apply. An advisory listed
// twice (in a list and a get's file, say) is checked once, its first entry. A fixed
// version that cannot be read, where a binary of its source is installed, fails.
platform::Result<Report> Compare(const std::vector<debian::InstalledPackage>& installed,
                                 const Advisories& advisories, const std::string& release);

}  // namespace audit
