// The comparison of versions per source package, as the tracker names sources.
#include "audit/audit.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "debian/version.hpp"

namespace audit {

using platform::Fail;

namespace {

// Sources whose binaries the tracker lists under another source's name. A signed kernel
// (linux-image-6.1.0-NN-amd64) is built from linux-signed-ARCH, whose own version
// (6.1.x+N) is not linux's, but the binary's version is the version of linux that it
// carries: so it is compared as linux, at the binary's version. Other signed sources
// (grub-efi-ARCH-signed, shim-signed, fwupd-signed) number their versions their own way and
// are compared under their own names, which the tracker does not list.
struct alias {
  std::string_view prefix;  // of the source's name
  std::string_view tracked;
};
constexpr alias kAliases[] = {
    {"linux-signed-", "linux"},
};

}  // namespace

SourceName TrackedSource(const debian::InstalledPackage& binary) {
  for (const alias& a : kAliases) {
    if (binary.source.starts_with(a.prefix) && binary.source.size() > a.prefix.size()) {
      return {std::string(a.tracked), binary.version};
    }
  }
  return {binary.source, binary.source_version};
}

platform::Result<Report> Compare(const std::vector<debian::InstalledPackage>& installed,
                                 const Advisories& advisories, const std::string& release) {
  Report r;
  r.release = release;
  r.packages = installed.size();
  r.without_id = advisories.without_id;

  struct binary {
    const debian::InstalledPackage* package;
    std::string shown;  // "libc6", or "libc6:i386" where several architectures are installed
    std::string source_version;
    debian::Version version;
  };
  std::unordered_map<std::string, size_t> names;
  for (const auto& p : installed) ++names[p.package];
  std::unordered_map<std::string, std::vector<binary>> by_source;
  for (const auto& p : installed) {
    SourceName s = TrackedSource(p);
    auto v = debian::ParseVersion(s.version);
    if (!v) return Fail(p.package + ": " + v.error().message());
    std::string shown = names[p.package] > 1 && !p.architecture.empty()
                            ? p.package + ":" + p.architecture
                            : p.package;
    by_source[s.name].push_back({&p, std::move(shown), s.version, std::move(*v)});
  }
  for (auto& [name, binaries] : by_source) {
    std::sort(binaries.begin(), binaries.end(),
              [](const binary& a, const binary& b) { return a.shown < b.shown; });
  }

  std::unordered_set<std::string_view> seen;  // ids of advisories, which outlive it
  std::unordered_set<std::string> found_before;
  // A release line given twice in one advisory is one finding.
  auto add = [&](Finding f) {
    std::string key = f.advisory + " " + f.package + " " + f.fixed + " " + f.status;
    if (!found_before.insert(key).second) return;
    ++(f.verdict == Finding::kAffected ? r.affected : r.no_fix);
    r.findings.push_back(std::move(f));
  };
  for (const Advisory& a : advisories.advisories) {
    if (!seen.insert(a.id).second) continue;
    ++r.advisories;
    for (const Fix& f : a.fixed) {
      if (f.release != release) continue;
      ++r.fixes;
      auto found = by_source.find(f.package);
      if (found == by_source.end()) continue;
      if (f.version.empty()) {
        if (f.status == "not-affected") continue;
        for (const binary& b : found->second) {
          add({Finding::kNoFix, a.id, f.package, b.shown, b.package->version, b.source_version, "",
               f.status});
        }
        continue;
      }
      auto fixed = debian::ParseVersion(f.version);
      if (!fixed) {
        return Fail(a.id + ": the fix of " + f.package + " for " + release + " has " +
                    fixed.error().message());
      }
      for (const binary& b : found->second) {
        if (debian::CompareVersions(b.version, *fixed) >= 0) continue;
        add({Finding::kAffected, a.id, f.package, b.shown, b.package->version, b.source_version,
             f.version, ""});
      }
    }
  }
  return r;
}

}  // namespace audit
