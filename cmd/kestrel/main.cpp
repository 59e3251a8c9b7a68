// kestrel: a Concourse resource type that reports the days of Debian Security Advisories.
// The name the executable is started under selects the operation.
#include <unistd.h>

#include <optional>

#include "platform/io.hpp"
#include "platform/log.hpp"
#include "platform/path.hpp"
#include "resource/dsa/dsa.hpp"

int main(int argc, char** argv) {
  // Without even argument 0 the name is empty, which reduces to "." and selects the check.
  std::string name = platform::BaseName(argc > 0 && argv[0] ? argv[0] : "");

  platform::FdReader in(STDIN_FILENO);
  platform::FdWriter out(STDOUT_FILENO);
  dsa::Resource resource = dsa::NewResource(in, out);

  std::optional<platform::Error> failure;
  if (name == "out") {
    failure = dsa::ErrNotSupported;
  } else if (name == "in") {
    // A get step: Concourse passes the destination directory as the only argument.
    if (argc < 2 || argv[1][0] == '\0') {
      failure = platform::Error("get needs the destination directory as its first argument");
    } else if (auto got = resource.In(argv[1]); !got) {
      failure = got.error();
    }
  } else if (auto checked = resource.Check(); !checked) {
    failure = checked.error();
  }
  if (failure) platform::Fatal("resource failed to handle operation: %v", *failure);
  // Everything we write has been handed to the kernel already (no stdio buffers), so the
  // libraries' exit handlers, which only free memory (OpenSSL's take ~0.4 ms), are skipped.
  _exit(0);
}
