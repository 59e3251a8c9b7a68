// The audit's answer: lines for a reader, a JSON document for a program.
#pragma once

#include <string>

#include "audit/audit.hpp"
#include "platform/error.hpp"

namespace audit {

// One aligned line per finding (advisory, binary package, installed version, the fix or
// the marker in angle brackets, the verdict), then the summary line.
std::string TextReport(const Report& r);

// {"release":…,"findings":[{"advisory","source","package","installed","source_version",
// "fixed" or "status","verdict"}],"checked":{"packages","advisories","fixes"}} and a line
// feed; fails on texts that are not UTF-8.
platform::Result<std::string> JsonReport(const Report& r);

}  // namespace audit
