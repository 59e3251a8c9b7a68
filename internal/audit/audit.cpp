// The comparison of versions per source package, as the tracker names sources.
#include "audit/audit.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "debian/version.hpp"
#include "platform/text.hpp"

namespace audit {

using platform::Fail;

namespace {

// Whether name is a version as the backported kernels' sources carry it: "5.10", "6.1".
bool isKernelVersion(std::string_view name) {
  if (name.empty() || !platform::IsDigit(name[0]) || name.back() == '.') return false;
  for (char c : name) {
    if (!platform::IsDigit(c) && c != '.') return false;
  }
  return true;
}

}  // namespace

// A signed kernel (linux-image-6.1.0-NN-amd64) is built from linux-signed-ARCH, whose own
// version (6.1.x+N) is not linux's, but the binary's version is the version of linux that it
// carries (its Built-Using names linux at that version): so it is compared as linux, at the
// binary's version. A backported kernel's linux-signed-VERSION-ARCH signs linux-VERSION
// (buster's linux-signed-5.10-amd64, linux-5.10), under which the tracker lists its fixes.
// The other signed sources (grub-efi-ARCH-signed, shim-signed, shim-helpers-ARCH-signed,
// fwupd-ARCH-signed) number their versions their own way ("1+2.06+13+deb12u2" for grub2's
// 2.06-13+deb12u2) and do not always sign the source the tracker would name (fwupd-ARCH-signed
// carries fwupd-efi, not fwupd): they are not compared, and the report lists them.
SourceName TrackedSource(const debian::InstalledPackage& binary) {
  std::string_view source = binary.source;
  constexpr std::string_view kKernel = "linux-signed-";
  if (source.starts_with(kKernel) && source.size() > kKernel.size()) {
    std::string_view rest = source.substr(kKernel.size());
    size_t dash = rest.find('-');
    if (dash != std::string_view::npos && isKernelVersion(rest.substr(0, dash))) {
      return {"linux-" + std::string(rest.substr(0, dash)), binary.version, true};
    }
    return {"linux", binary.version, true};
  }
  if (source.ends_with("-signed")) return {binary.source, binary.source_version, false};
  return {binary.source, binary.source_version, true};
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
    if (!s.compared) {
      r.not_compared.push_back(p);
      continue;
    }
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

  size_t texts = 0;  // the bytes of the findings' texts
  auto add = [&](Finding f) -> platform::Status {
    texts += f.advisory.size() + f.source.size() + f.package.size() + f.installed.size() +
             f.source_version.size() + f.fixed.size() + f.status.size();
    if (r.findings.size() == kMaxFindings || texts > kMaxFindingsText) {
      return Fail("more findings than a report holds (" + std::to_string(kMaxFindings) + ", " +
                  std::to_string(kMaxFindingsText >> 20) +
                  " MiB of texts): the image is far behind its release, or the advisories are "
                  "not the tracker's");
    }
    ++(f.verdict == Finding::kAffected ? r.affected : r.no_fix);
    r.findings.push_back(std::move(f));
    return {};
  };

  // What every entry of an advisory says of each source for the release: the same advisory
  // may come from several lists and files, and must not be judged by the one given first.
  struct said {
    std::string version, status;  // the higher of the versions; or a marker
    std::string conflict;         // why the entries cannot be taken together, if they cannot
  };
  struct merged {
    const std::string* id;
    std::vector<std::pair<std::string, said>> sources;  // in the order first named
  };
  std::vector<merged> order;
  std::unordered_map<std::string_view, size_t> at;  // id: in order
  std::unordered_map<std::string, size_t> named;    // "N source": in order[N].sources
  for (const Advisory& a : advisories.advisories) {
    auto [it, added] = at.try_emplace(a.id, order.size());
    if (added) order.push_back({&a.id, {}});
    merged& m = order[it->second];
    for (const Fix& f : a.fixed) {
      if (f.release != release) continue;
      auto [n, first] =
          named.try_emplace(std::to_string(it->second) + " " + f.package, m.sources.size());
      if (first) {
        m.sources.push_back({f.package, {f.version, f.status, ""}});
        continue;
      }
      said& was = m.sources[n->second].second;
      if (!was.conflict.empty()) continue;
      if (f.version.empty() != was.version.empty() ||
          (f.version.empty() && f.status != was.status)) {
        auto shown = [](const std::string& v, const std::string& st) {
          return v.empty() ? "<" + st + ">" : v;
        };
        was.conflict = shown(was.version, was.status) + " and " + shown(f.version, f.status);
        continue;
      }
      if (f.version.empty() || f.version == was.version) continue;
      auto x = debian::ParseVersion(was.version), y = debian::ParseVersion(f.version);
      if (!x || !y) {
        was.conflict =
            was.version + " and " + f.version + ", of which " + (x ? y : x).error().message();
      } else if (debian::CompareVersions(*y, *x) > 0) {
        was.version = f.version;
      }
    }
  }

  for (const merged& m : order) {
    ++r.advisories;
    const std::string& id = *m.id;
    for (const auto& [source, s] : m.sources) {
      ++(s.version.empty() ? r.markers : r.fixes);
      auto found = by_source.find(source);
      if (found == by_source.end()) continue;
      if (!s.conflict.empty()) {
        return Fail(id + ": the entries given for it disagree on " + source + " for " + release +
                    ": " + s.conflict);
      }
      if (s.version.empty()) {
        if (s.status == "not-affected") continue;
        for (const binary& b : found->second) {
          auto added = add({Finding::kNoFix, id, source, b.shown, b.package->version,
                            b.source_version, "", s.status});
          if (!added) return platform::Propagate(added);
        }
        continue;
      }
      auto fixed = debian::ParseVersion(s.version);
      if (!fixed) {
        return Fail(id + ": the fix of " + source + " for " + release + " has " +
                    fixed.error().message());
      }
      for (const binary& b : found->second) {
        if (debian::CompareVersions(b.version, *fixed) >= 0) continue;
        auto added = add({Finding::kAffected, id, source, b.shown, b.package->version,
                          b.source_version, s.version, ""});
        if (!added) return platform::Propagate(added);
      }
    }
  }
  return r;
}

}  // namespace audit
