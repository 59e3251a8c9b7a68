// Files for the tests and the benchmarks: a file read whole, and the fixtures in
// tests/data.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The bytes of the file at path; "" when it cannot be read.
inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The bytes of the fixture at name, a path under tests/data.
inline std::string Fixture(const std::string& name) {
  return Slurp(std::string(KESTREL_TEST_DATA) + "/" + name);
}
