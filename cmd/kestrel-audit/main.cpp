// kestrel-audit: whether a root file system carries the fixes of Debian's advisories.
#include <unistd.h>

#include "audit/run.hpp"
#include "platform/io.hpp"

int main(int argc, char** argv) {
  platform::FdWriter out(STDOUT_FILENO), err(STDERR_FILENO);
  int status = audit::Run(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv, out, err);
  // Everything has been handed to the kernel already (no stdio buffers).
  _exit(status);
}
