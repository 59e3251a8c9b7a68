// Helpers shared by the unit tests.
#pragma once

#include <string>
#include <string_view>

// A POSIX extended regular expression that matches one fatal line with this message.
inline std::string FatalLine(std::string_view message) {
  std::string re = "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  for (char c : message) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) re += '\\';
    re += c;
  }
  return re + "\n$";
}
