// The package database's reader on any bytes: a list of installed packages, each with a
// state whose files are on disk and versions that read, or one error that names the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "debian/packages.hpp"
#include "debian/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool need_status : {true, false}) {
    auto got = debian::ParseStatus(text, "status", need_status);
    if (!got) {
      if (!got.error().message().starts_with("status: ")) std::abort();
      continue;
    }
    for (const auto& p : *got) {
      if (p.package.empty() || p.source.empty() || !debian::FilesOnDisk(p.state)) std::abort();
      for (char c : p.package) {
        if (c >= 'A' && c <= 'Z') std::abort();  // folded as dpkg folds it
      }
      if (!debian::ParseVersion(p.version) || !debian::ParseVersion(p.source_version)) {
        std::abort();
      }
    }
  }
  return 0;
}
