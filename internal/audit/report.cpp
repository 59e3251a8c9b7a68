// The texts of a report.
#include "audit/report.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/json.hpp"

namespace audit {

namespace {

const char* verdictName(Finding::Verdict v) {
  return v == Finding::kAffected ? "affected" : "no-fix";
}

std::string count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string TextReport(const Report& r) {
  std::vector<std::array<std::string, 5>> rows;
  for (const Finding& f : r.findings) {
    rows.push_back({f.advisory, f.package, f.installed,
                    f.verdict == Finding::kAffected ? f.fixed : "<" + f.status + ">",
                    verdictName(f.verdict)});
  }
  std::array<size_t, 5> width{};
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  }
  std::string out;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      if (i + 1 < row.size()) out += std::string(width[i] - row[i].size() + 2, ' ');
    }
    out += '\n';
  }
  out += "checked " + count(r.packages, "installed package", "installed packages") + " against " +
         count(r.advisories, "advisory", "advisories") + " (" + count(r.fixes, "fix", "fixes") +
         " for " + r.release + "): " + std::to_string(r.affected) + " affected, " +
         std::to_string(r.no_fix) + " no-fix";
  // Counted, so that a file of entries without ids does not read as one of advisories.
  if (r.without_id > 0) {
    out += "; " + count(r.without_id, "entry", "entries") + " without an advisory id passed over";
  }
  return out + "\n";
}

platform::Result<std::string> JsonReport(const Report& r) {
  platform::OrderedJson findings = platform::OrderedJson::array();
  for (const Finding& f : r.findings) {
    platform::OrderedJson j = {{"advisory", f.advisory},
                               {"source", f.source},
                               {"package", f.package},
                               {"installed", f.installed},
                               {"source_version", f.source_version}};
    if (f.verdict == Finding::kAffected) {
      j["fixed"] = f.fixed;
    } else {
      j["status"] = f.status;
    }
    j["verdict"] = verdictName(f.verdict);
    findings.push_back(std::move(j));
  }
  platform::OrderedJson doc = {{"release", r.release},
                               {"findings", std::move(findings)},
                               {"checked",
                                {{"packages", r.packages},
                                 {"advisories", r.advisories},
                                 {"fixes", r.fixes},
                                 {"without_id", r.without_id}}}};
  return platform::DumpJsonLine(doc);
}

}  // namespace audit
