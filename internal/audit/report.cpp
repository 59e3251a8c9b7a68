// The texts of a report.
#include "audit/report.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/json.hpp"
#include "platform/text.hpp"

namespace audit {

namespace {

const char* verdictName(Finding::Verdict v) {
  return v == Finding::kAffected ? "affected" : "no-fix";
}

std::string count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// text as a terminal and a JSON reader may take it: control bytes, bytes that are not UTF-8
// and the backslash as \xNN, the rest as it is. A package database is the image's, and
// may be crafted.
std::string printable(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    size_t bad = platform::InvalidUtf8At(text);
    for (char c : text.substr(0, bad)) {
      auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f || c == '\\') {
        platform::AppendHexEscape(out, u);
      } else {
        out += c;
      }
    }
    if (bad == std::string_view::npos) break;
    platform::AppendHexEscape(out, static_cast<unsigned char>(text[bad]));
    text.remove_prefix(bad + 1);
  }
  return out;
}

std::string binaryName(const debian::InstalledPackage& p) {
  return printable(p.architecture.empty() ? p.package : p.package + ":" + p.architecture);
}

}  // namespace

std::string TextReport(const Report& r) {
  std::vector<std::array<std::string, 5>> rows;
  for (const Finding& f : r.findings) {
    rows.push_back({printable(f.advisory), printable(f.package), printable(f.installed),
                    printable(f.verdict == Finding::kAffected ? f.fixed : "<" + f.status + ">"),
                    verdictName(f.verdict)});
  }
  // Columns aligned to their widest text, up to a width past which a text is no name a
  // reader aligns by: one long text must not pad every line.
  constexpr size_t kMaxWidth = 80;
  std::array<size_t, 5> width{};
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      width[i] = std::max(width[i], std::min(row[i].size(), kMaxWidth));
    }
  }
  std::string out;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      if (i + 1 < row.size()) {
        out += std::string(width[i] - std::min(width[i], row[i].size()) + 2, ' ');
      }
    }
    out += '\n';
  }
  out += "checked " + count(r.packages, "installed package", "installed packages") + " against " +
         count(r.advisories, "advisory", "advisories") + " (" + count(r.fixes, "fix", "fixes") +
         (r.markers > 0 ? " and " + count(r.markers, "marker", "markers") : "") + " for " +
         printable(r.release) + "): " + std::to_string(r.affected) + " affected, " +
         std::to_string(r.no_fix) + " no-fix";
  // Listed, so that a boot loader left unchecked is seen to be.
  if (!r.not_compared.empty()) {
    out += "; " + count(r.not_compared.size(), "installed package", "installed packages") +
           " not compared (signed, their versions not the tracker's):";
    for (const auto& p : r.not_compared) out += " " + binaryName(p);
  }
  // Counted, so that a file of entries without ids does not read as one of advisories.
  if (r.without_id > 0) {
    out += "; " + count(r.without_id, "entry", "entries") + " without an advisory id passed over";
  }
  return out + "\n";
}

platform::Result<std::string> JsonReport(const Report& r) {
  // Written finding by finding: a document of them all would cost many times their texts.
  std::string out =
      "{\"release\":" + platform::OrderedJson(printable(r.release)).dump() + ",\"findings\":[";
  for (size_t i = 0; i < r.findings.size(); ++i) {
    const Finding& f = r.findings[i];
    platform::OrderedJson j = {{"advisory", printable(f.advisory)},
                               {"source", printable(f.source)},
                               {"package", printable(f.package)},
                               {"installed", printable(f.installed)},
                               {"source_version", printable(f.source_version)}};
    if (f.verdict == Finding::kAffected) {
      j["fixed"] = printable(f.fixed);
    } else {
      j["status"] = printable(f.status);
    }
    j["verdict"] = verdictName(f.verdict);
    if (i > 0) out += ',';
    out += j.dump();
  }
  platform::OrderedJson not_compared = platform::OrderedJson::array();
  for (const auto& p : r.not_compared) {
    not_compared.push_back({{"package", printable(p.package)},
                            {"architecture", printable(p.architecture)},
                            {"version", printable(p.version)},
                            {"source", printable(p.source)}});
  }
  platform::OrderedJson checked = {{"packages", r.packages},
                                   {"advisories", r.advisories},
                                   {"fixes", r.fixes},
                                   {"markers", r.markers},
                                   {"without_id", r.without_id}};
  out += "],\"not_compared\":" + not_compared.dump() + ",\"checked\":" + checked.dump() + "}\n";
  return out;
}

}  // namespace audit
