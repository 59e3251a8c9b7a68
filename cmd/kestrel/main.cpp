// kestrel: a Concourse resource type that reports the days of Debian Security Advisories.
// The name the executable is started under selects the operation.
#include <unistd.h>

#include "platform/guard.hpp"
#include "platform/io.hpp"
#include "platform/log.hpp"
#include "platform/path.hpp"
#include "resource/dsa/dsa.hpp"

int main(int argc, char** argv) {
  // What escapes an operation (out of memory above all) ends the run with the one fatal line
  // like any other failure, never with an abort.
  platform::Status result = platform::Guarded([&]() -> platform::Status {
    // Without even argument 0 the name is empty, which reduces to "." and selects the check.
    std::string name = platform::BaseName(argc > 0 && argv[0] ? argv[0] : "");

    platform::FdReader in(STDIN_FILENO);
    platform::FdWriter out(STDOUT_FILENO);
    dsa::Resource resource = dsa::NewResource(in, out);

    if (name == "out") return platform::Unexpected(dsa::ErrNotSupported);
    if (name == "in") {
      // A get step: Concourse passes the destination directory as the only argument.
      if (argc < 2 || argv[1][0] == '\0') {
        return platform::Fail("get needs the destination directory as its first argument");
      }
      return resource.In(argv[1]);
    }
    return resource.Check();
  });
  if (!result) platform::Fatal("resource failed to handle operation: %v", result.error());
  // Everything we write has been handed to the kernel already (no stdio buffers), so the
  // libraries' exit handlers, which only free memory (OpenSSL's take ~0.4 ms), are skipped.
  _exit(0);
}
