#include "platform/log.hpp"

#include <unistd.h>

#include <cstdio>

namespace platform {

std::string LogLine(std::time_t when, std::string_view message) {
  tzset();
  std::tm tm{};
  localtime_r(&when, &tm);
  char stamp[80];  // room for any int in each field, though a real date needs 20 bytes
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = stamp;
  line += message;
  if (line.back() != '\n') line += '\n';
  return line;
}

void Log(std::string_view message) {
  std::string line = LogLine(std::time(nullptr), message);
  // One write, so the line is never interleaved; its failure cannot be reported anywhere.
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

void Fatal(std::string_view format, const Error& err) {
  Log(Substitute(format, "%v", err.message()));
  // Nothing of ours runs after a fatal line: no destructors, no exit handlers.
  ::_exit(1);
}

}  // namespace platform
