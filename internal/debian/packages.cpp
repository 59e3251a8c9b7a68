// The package database's files: control-file stanzas, read strictly.
#include "debian/packages.hpp"

#include <algorithm>
#include <array>

#include "debian/version.hpp"
#include "platform/text.hpp"

namespace debian {

using platform::EqualsIgnoreCase;
using platform::Fail;
using platform::IsSpaceOrTab;
using platform::kMaxQuotedName;
using platform::Quote;
using platform::Trim;

namespace {

constexpr std::string_view kStatusFile = "/var/lib/dpkg/status";
constexpr std::string_view kStatusDir = "/var/lib/dpkg/status.d";
constexpr std::string_view kJournalDir = "/var/lib/dpkg/updates";
// dpkg's own database for tens of thousands of packages is tens of megabytes.
constexpr size_t kMaxDatabaseFile = 256u << 20;

// Splits "WANT FLAG STATE" into its words; false when it has another number of them.
bool statusWords(std::string_view s, std::array<std::string_view, 3>* words) {
  size_t n = 0;
  while (!s.empty()) {
    size_t start = s.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    s.remove_prefix(start);
    size_t end = s.find_first_of(" \t");
    if (n == 3) return false;
    (*words)[n++] = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  return n == 3;
}

bool knownState(std::string_view state) {
  return FilesOnDisk(state) || state == "config-files" || state == "not-installed";
}

// "name" or "name (version)".
bool parseSource(std::string_view s, std::string* name, std::string* version) {
  size_t open = s.find('(');
  std::string_view n = Trim(s.substr(0, open));
  if (n.empty() || n.find_first_of(" \t)") != std::string_view::npos) return false;
  *name = n;
  version->clear();
  if (open == std::string_view::npos) return true;
  std::string_view rest = Trim(s.substr(open + 1));
  if (rest.size() < 2 || rest.back() != ')') return false;
  std::string_view v = Trim(rest.substr(0, rest.size() - 1));
  if (v.empty() || v.find_first_of("() \t") != std::string_view::npos) return false;
  *version = v;
  return true;
}

// The fields of one stanza that the audit reads.
struct stanza {
  size_t line = 0;  // where it starts
  bool has_status = false;
  std::string package, architecture, version, status, source;
  bool has_source = false;
};

platform::Result<bool> finish(const stanza& s, const std::string& name, bool need_status,
                              std::vector<InstalledPackage>* out) {
  auto bad = [&](const std::string& why) {
    return Fail(name + ": the stanza at line " + std::to_string(s.line) + " " + why);
  };
  if (s.package.empty()) return bad("has no Package field");
  // The name as a message may show it: the database may be crafted.
  std::string named = "(";
  for (char c : s.package) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '\\') {
      platform::AppendHexEscape(named, u);
    } else {
      named += c;
    }
  }
  named += ")";
  std::string state = "installed";
  if (s.has_status) {
    std::array<std::string_view, 3> words;
    if (!statusWords(s.status, &words) || !knownState(words[2])) {
      return bad(named + " has a Status that is not \"WANT FLAG STATE\": " + Quote(s.status));
    }
    state = words[2];
  } else if (need_status) {
    return bad(named + " has no Status field");
  }
  if (!FilesOnDisk(state)) return false;
  if (s.version.empty()) return bad(named + " is installed but has no Version");
  if (auto v = ParseVersion(s.version); !v) {
    return bad(named + " has " + v.error().message());
  }
  InstalledPackage p{s.package, s.architecture, s.version, state, s.package, s.version};
  if (s.has_source && !parseSource(s.source, &p.source, &p.source_version)) {
    return bad(named +
               " has a Source that is not \"name\" or \"name (version)\": " + Quote(s.source));
  }
  if (p.source_version.empty()) p.source_version = s.version;
  if (auto v = ParseVersion(p.source_version); !v) {
    return bad(named + " has a source " + v.error().message());
  }
  out->push_back(std::move(p));
  return true;
}

// A database that lists nothing installed is no image's: an audit of it would pass by
// checking nothing.
platform::Unexpected<platform::Error> noneInstalled(const std::string& where) {
  return Fail("no installed package in " + Quote(where, kMaxQuotedName));
}

// dpkg records each change in a file of its journal (updates/0000, 0001, ...) before it
// folds them into status, and reads the journal over status until then: a package found
// only there is installed to dpkg, and an upgrade found there is the version installed. A
// journal that holds anything is a run of dpkg that was interrupted.
platform::Status checkJournal(const RootFs& root) {
  std::string dir(kJournalDir);
  auto names = root.List(dir);
  if (!names) return platform::Propagate(names);
  if (!*names) return {};
  for (const std::string& n : **names) {
    if (n.empty() || !std::all_of(n.begin(), n.end(), platform::IsDigit)) continue;
    std::string path = dir + "/" + n;
    auto text = root.ReadFile(path, kMaxDatabaseFile);
    if (!text) return platform::Propagate(text);
    if (!*text || Trim(**text).empty()) continue;
    return Fail(Quote(root.Show(path), kMaxQuotedName) +
                ": dpkg was interrupted: its journal holds changes that the status file does "
                "not (dpkg --configure -a in the image folds them in)");
  }
  return {};
}

}  // namespace

bool FilesOnDisk(std::string_view state) {
  return state == "installed" || state == "unpacked" || state == "half-configured" ||
         state == "half-installed" || state == "triggers-awaited" || state == "triggers-pending";
}

platform::Result<std::vector<InstalledPackage>> ParseStatus(std::string_view text,
                                                            const std::string& name,
                                                            bool need_status) {
  std::vector<InstalledPackage> out;
  stanza current;
  bool open = false;  // a stanza has begun
  auto flush = [&]() -> platform::Status {
    if (!open) return {};
    open = false;
    auto done = finish(current, name, need_status, &out);
    current = stanza();
    if (!done) return platform::Propagate(done);
    return {};
  };
  // The field names of the stanza so far, for the ones given twice; and whether the last
  // field is one that dpkg takes on one line.
  std::vector<std::string_view> fields;
  std::string_view single_line;
  size_t number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t nl = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (Trim(line).empty()) {
      if (auto done = flush(); !done) return platform::Propagate(done);
      fields.clear();
      continue;
    }
    if (IsSpaceOrTab(line[0])) {
      if (!open) {
        return Fail(name + ": line " + std::to_string(number) +
                    " continues no field: " + Quote(line));
      }
      // dpkg refuses a value split there, or reads the lines as one: either way, not the
      // first line alone.
      if (!single_line.empty()) {
        return Fail(name + ": line " + std::to_string(number) + " continues the " +
                    std::string(single_line) + " field, which takes one line: " + Quote(line));
      }
      continue;  // of the other fields, nothing is read here
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return Fail(name + ": line " + std::to_string(number) + " is not a field: " + Quote(line));
    }
    if (!open) {
      open = true;
      current.line = number;
    }
    std::string_view field = line.substr(0, colon);
    for (std::string_view seen : fields) {
      if (seen.size() == field.size() && EqualsIgnoreCase(seen, field)) {
        return Fail(name + ": line " + std::to_string(number) + " gives the " + std::string(field) +
                    " field of the stanza at line " + std::to_string(current.line) +
                    " a second time, which dpkg refuses");
      }
    }
    fields.push_back(field);
    single_line = {};
    std::string value(Trim(line.substr(colon + 1)));
    if (EqualsIgnoreCase(field, "Package")) {
      single_line = "Package";
      current.package = platform::ToLower(value);  // as dpkg names it
    } else if (EqualsIgnoreCase(field, "Version")) {
      single_line = "Version";
      current.version = value;
    } else if (EqualsIgnoreCase(field, "Architecture")) {
      single_line = "Architecture";
      current.architecture = value;
    } else if (EqualsIgnoreCase(field, "Status")) {
      single_line = "Status";
      current.status = value;
      current.has_status = true;
    } else if (EqualsIgnoreCase(field, "Source")) {
      single_line = "Source";
      current.source = value;
      current.has_source = true;
    }
  }
  if (auto done = flush(); !done) return platform::Propagate(done);
  return out;
}

platform::Result<PackageDatabase> ReadPackageDatabase(const RootFs& root) {
  std::string file(kStatusFile), dir(kStatusDir);
  auto status = root.ReadFile(file, kMaxDatabaseFile);
  if (!status) return platform::Propagate(status);
  if (*status) {
    // dpkg ends every stanza with a line feed: a file without one was cut short, and its last
    // field may be cut inside its value (a Version of "1.2-1" for "1.2-1~deb12u1").
    if (!(*status)->empty() && (*status)->back() != '\n') {
      return Fail(root.Show(file) + ": cut short: its last line has no line feed");
    }
    if (auto journal = checkJournal(root); !journal) return platform::Propagate(journal);
    auto installed = ParseStatus(**status, root.Show(file), true);
    if (!installed) return platform::Propagate(installed);
    if (installed->empty()) return noneInstalled(root.Show(file));
    return PackageDatabase{root.Show(file), std::move(*installed)};
  }
  auto names = root.List(dir);
  if (!names) return platform::Propagate(names);
  if (!*names) {
    return Fail("no package database: neither " + Quote(root.Show(file), kMaxQuotedName) + " nor " +
                Quote(root.Show(dir), kMaxQuotedName) + " is there");
  }
  PackageDatabase db{root.Show(dir), {}};
  for (const std::string& n : **names) {
    if (n.ends_with(".md5sums") || n.starts_with(".")) continue;
    std::string path = dir + "/" + n;
    auto text = root.ReadFile(path, kMaxDatabaseFile);
    if (!text) return platform::Propagate(text);
    if (!*text) continue;  // gone since it was listed
    auto installed = ParseStatus(**text, root.Show(path), false);
    if (!installed) return platform::Propagate(installed);
    for (auto& p : *installed) db.installed.push_back(std::move(p));
  }
  if (db.installed.empty()) return noneInstalled(db.where);
  return db;
}

}  // namespace debian
