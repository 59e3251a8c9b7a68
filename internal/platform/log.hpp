// The process-wide logger: dated lines on standard error, and the fatal end of a run.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

// "YYYY/MM/DD HH:MM:SS message" in the process's local time, with a line feed added unless
// the message already ends in one.
std::string LogLine(std::time_t when, std::string_view message);

// Writes the line for message to standard error in one write, ignoring a failure of that
// write: a notice that the run goes on after.
void Log(std::string_view message);

// Writes the line for format (its "%v" replaced by err's message) to standard error in one
// write, ignoring a failure of that write, and ends the process with status 1.
[[noreturn]] void Fatal(std::string_view format, const Error& err);

}  // namespace platform
