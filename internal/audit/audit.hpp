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

// The most findings a report holds, and the most bytes of texts they hold together: each
// costs its texts a few times over in the report's lines and its JSON, and an image that far
// behind is better rebuilt than read. Past either, Compare fails.
inline constexpr size_t kMaxFindings = 100000;
inline constexpr size_t kMaxFindingsText = 16u << 20;

struct Report {
  std::string release;
  std::vector<Finding> findings;  // by advisory in the order given, then by package
  size_t packages = 0;            // installed binary packages
  size_t advisories = 0;          // advisories with an id (each once)
  size_t fixes = 0;    // fixed versions of those for the release, one per advisory and source
  size_t markers = 0;  // markers of those for the release (<unfixed>, <not-affected>, ...)
  size_t without_id = 0;
  size_t affected = 0, no_fix = 0;
  // Installed binaries whose source the tracker's versions cannot be compared with (signed
  // boot loaders), in the database's order: listed, never passed over in silence.
  std::vector<debian::InstalledPackage> not_compared;
};

// The source under which the tracker lists what binary was built from, and the version to
// compare: the database's source and its version, but for signed kernels
// (linux-signed-ARCH: linux, linux-signed-VERSION-ARCH: linux-VERSION, at the binary's
// version). Not compared: the other signed sources (NAME-signed), whose versions are not
// those of the sources they sign.
struct SourceName {
  std::string name, version;
  bool compared = true;
};
SourceName TrackedSource(const debian::InstalledPackage& binary);

// For each fix of release in advisories and each installed binary of its source: affected
// when the binary's source version is older than the fixed version; no-fix for a marker
// other than "not-affected". Fixes for other releases do not apply. An advisory given
// several times (in two lists, or a list and a get's file) is checked once, on what all its
// entries say for the release together: of two fixed versions of a source, the higher.
// Where a binary of the source is installed, a fixed version that cannot be read fails, and
// so do entries that disagree (a version and a marker, two markers).
platform::Result<Report> Compare(const std::vector<debian::InstalledPackage>& installed,
                                 const Advisories& advisories, const std::string& release);

}  // namespace audit
