// The options of kestrel-audit, read by hand: a handful, each with one value or none.
#include "audit/run.hpp"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/audit.hpp"
#include "audit/fixes.hpp"
#include "audit/report.hpp"
#include "debian/packages.hpp"
#include "debian/release.hpp"
#include "debian/rootfs.hpp"
#include "platform/fs.hpp"
#include "platform/guard.hpp"
#include "platform/suggest.hpp"

namespace audit {

using platform::Fail;

namespace {

constexpr const char* kUsage =
    "usage: kestrel-audit [--release NAME] [--json FILE] [--strict] --rootfs DIR "
    "[ADVISORIES.json ...] [--list LIST ...]";

struct options {
  std::string rootfs, release, json;
  bool strict = false;
  bool help = false;
  std::vector<std::string> inputs;  // advisories files and lists, in the order given
  std::vector<bool> is_list;        // of each input
};

platform::Result<options> parse(int argc, const char* const* argv) {
  options o;
  bool rest = false;  // after "--", every argument is a file
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (rest || arg.empty() || arg[0] != '-' || arg == "-") {
      o.inputs.push_back(arg);
      o.is_list.push_back(false);
      continue;
    }
    if (arg == "--") {
      rest = true;
      continue;
    }
    std::optional<std::string> inline_value;
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      inline_value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    auto value = [&]() -> platform::Result<std::string> {
      if (inline_value) return *inline_value;
      if (i + 1 >= argc) return Fail(arg + " needs a value; " + kUsage);
      return std::string(argv[++i]);
    };
    if (arg == "--strict" || arg == "--help" || arg == "-h") {
      if (inline_value) return Fail(arg + " takes no value; " + kUsage);
      (arg == "--strict" ? o.strict : o.help) = true;
      continue;
    }
    std::string* into = arg == "--rootfs"    ? &o.rootfs
                        : arg == "--release" ? &o.release
                        : arg == "--json"    ? &o.json
                                             : nullptr;
    if (!into && arg != "--list") return Fail("unknown option " + arg + "; " + kUsage);
    auto v = value();
    if (!v) return platform::Propagate(v);
    if (v->empty()) return Fail(arg + " needs a value that is not empty; " + kUsage);
    if (into) {
      *into = *v;
    } else {
      o.inputs.push_back(*v);
      o.is_list.push_back(true);
    }
  }
  if (o.help) return o;
  if (o.rootfs.empty()) return Fail(std::string("--rootfs is required; ") + kUsage);
  if (o.inputs.empty()) {
    return Fail(std::string("nothing to check against: give advisories files or --list; ") +
                kUsage);
  }
  return o;
}

platform::Status noFixForRelease(const std::string& release, const Advisories& a) {
  std::string why = "no entry of the lists names a fix or a marker for " + release;
  std::vector<std::string_view> known(a.list_releases.begin(), a.list_releases.end());
  if (auto near = platform::NearestName(release, known)) {
    return Fail(why + ": did you mean " + std::string(*near) + "?");
  }
  std::string names;
  for (std::string_view k : known) names += (names.empty() ? "" : ", ") + std::string(k);
  return Fail(why + ": is a list older than the release? They name " +
              (names.empty() ? std::string("no release") : names));
}

// Debian's codenames, past, present and announced: a release that is none of these and
// that no input names is misspelt, and would pass with nothing checked.
constexpr std::string_view kDebianReleases[] = {
    "buzz",   "rex",      "bo",       "hamm",    "slink",  "potato", "woody",
    "sarge",  "etch",     "lenny",    "squeeze", "wheezy", "jessie", "stretch",
    "buster", "bullseye", "bookworm", "trixie",  "forky",  "duke",   "sid",
};

platform::Status knownRelease(const std::string& release, const Advisories& a) {
  if (a.releases.contains(release)) return {};
  std::vector<std::string_view> known(std::begin(kDebianReleases), std::end(kDebianReleases));
  if (std::find(known.begin(), known.end(), release) != known.end()) return {};
  for (const std::string& r : a.releases) known.push_back(r);
  std::string why = "the release " + platform::Quote(release) +
                    " is no Debian release, and no advisory given names it";
  if (auto near = platform::NearestName(release, known)) {
    return Fail(why + ": did you mean " + std::string(*near) + "?");
  }
  return Fail(why + " (name it with --release)");
}

// The report, or why none can be given.
platform::Result<Report> audit(const options& o) {
  auto root = debian::RootFs::Open(o.rootfs);
  if (!root) return platform::Propagate(root);
  auto db = debian::ReadPackageDatabase(*root);
  if (!db) return platform::Propagate(db);
  std::string release = o.release;
  if (release.empty()) {
    auto known = debian::ReadRelease(*root);
    if (!known) return platform::Propagate(known);
    release = *known;
  }
  Advisories advisories;
  for (size_t i = 0; i < o.inputs.size(); ++i) {
    platform::Status read = o.is_list[i] ? ReadTrackerListFile(o.inputs[i], release, &advisories)
                                         : ReadAdvisoriesFile(o.inputs[i], release, &advisories);
    if (!read) return platform::Propagate(read);
  }
  // A list names fixes for every release it knows: none for this one is a release misspelt
  // or a list older than the release, never a clean image. (An advisories file names the
  // releases one advisory was fixed for, so none there is no such sign.)
  bool lists = std::find(o.is_list.begin(), o.is_list.end(), true) != o.is_list.end();
  if (lists && advisories.list_fixes == 0) {
    platform::Status none = noFixForRelease(release, advisories);
    return platform::Propagate(none);
  }
  if (auto known = knownRelease(release, advisories); !known) return platform::Propagate(known);
  return Compare(db->installed, advisories, release);
}

platform::Status writeJson(const std::string& path, const std::string& text) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return Fail("--json needs a file name, not a directory: " + path);
  auto pending = platform::PendingFile::Write(dir, name, text);
  if (!pending) return platform::Propagate(pending);
  return pending->Commit();
}

}  // namespace

int Run(int argc, const char* const* argv, platform::Writer& out, platform::Writer& err) {
  int status = kUndecided;
  std::optional<std::string> o_json;  // --json's file, once known
  platform::Status done = platform::Guarded([&]() -> platform::Status {
    auto o = parse(argc, argv);
    if (!o) return platform::Propagate(o);
    if (!o->json.empty()) o_json = o->json;
    if (o->help) {
      status = kClean;
      return out.Write(std::string(kUsage) + "\n");
    }
    auto report = audit(*o);
    if (!report) return platform::Propagate(report);
    std::string text = TextReport(*report);
    if (!o->json.empty()) {
      auto json = JsonReport(*report);
      if (!json) return platform::Propagate(json);
      if (auto wrote = writeJson(o->json, *json); !wrote) return wrote;
    }
    if (auto wrote = out.Write(text); !wrote) {
      return Fail("could not write the report: %w", wrote.error());
    }
    status = report->affected > 0 || (o->strict && report->no_fix > 0) ? kFindings : kClean;
    return {};
  });
  if (!done) {
    // A report an earlier run left must not be read as this run's.
    if (o_json && unlink(o_json->c_str()) != 0 && errno != ENOENT) {
      (void)err.Write(
          "kestrel-audit: " +
          platform::SystemError(
              "could not remove " + platform::Quote(*o_json, platform::kMaxQuotedName), errno)
              .message() +
          "\n");
    }
    (void)err.Write("kestrel-audit: " + done.error().message() + "\n");
    return kUndecided;
  }
  return status;
}

}  // namespace audit
