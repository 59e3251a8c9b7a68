// kestrel-audit's command line: the options, the run, and its exit status.
#pragma once

#include "platform/io.hpp"

namespace audit {

// The exit statuses: nothing installed is older than a fix; something is (or, with
// --strict, a fix is missing); the audit could not decide.
inline constexpr int kClean = 0;
inline constexpr int kFindings = 1;
inline constexpr int kUndecided = 2;

// Runs kestrel-audit with args (argv without argv[0]): the report on out, or else one line
// on err and kUndecided, with nothing on out.
int Run(int argc, const char* const* argv, platform::Writer& out, platform::Writer& err);

}  // namespace audit
