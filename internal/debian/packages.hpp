// Debian's package database: which binary packages are installed, at which version, and
// the source package each is built from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "debian/rootfs.hpp"
#include "platform/error.hpp"

namespace debian {

// One binary package whose files are on disk.
struct InstalledPackage {
  std::string package, architecture, version;
  std::string state;  // of Status:, "installed" where the database has none (status.d)
  // What it is built from, as dpkg derives it: Source's name and version, or the name
  // alone with the binary's version, or (no Source) the binary's own name and version.
  std::string source, source_version;
};

// The states in which a package's files are on disk: "installed", "unpacked",
// "half-configured", "half-installed", "triggers-awaited", "triggers-pending". Of the
// others ("config-files", "not-installed") only configuration files, or nothing, remain.
bool FilesOnDisk(std::string_view state);

// The installed packages of a status file's text (stanzas split by blank lines, fields
// "Name: value" continued on lines that begin with a blank), in its order. Where
// need_status is false (status.d), a stanza without Status counts as installed. Package
// names are folded to lower case, as dpkg folds them. A line that is no field, a field given
// twice in a stanza, a continuation line under Package, Version, Source, Status or
// Architecture (dpkg refuses both, or reads what the first line does not say), a stanza
// without Package, an installed one without Version, a Status of any other form or a
// Source that is no "name" or "name (version)" fails: a database read in part would pass
// the packages it lost. name is the file's, for messages.
platform::Result<std::vector<InstalledPackage>> ParseStatus(std::string_view text,
                                                            const std::string& name,
                                                            bool need_status);

struct PackageDatabase {
  std::string where;  // the file or directory read, as the machine names it
  std::vector<InstalledPackage> installed;
};

// The database of root: /var/lib/dpkg/status, or where there is none the one-stanza files
// of /var/lib/dpkg/status.d/ (distroless images; their NAME.md5sums lists are passed
// over). Neither there fails, and so does a journal of dpkg (updates/NNNN) that holds
// anything: dpkg was interrupted, and reads over status what the journal holds.
platform::Result<PackageDatabase> ReadPackageDatabase(const RootFs& root);

}  // namespace debian
