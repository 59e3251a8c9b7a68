// The floor for a run that does nothing: a process that loads the same libraries as kestrel
// (libcurl, expat, zlib, libstdc++) and exits.
#include <curl/curl.h>
#include <expat.h>
#include <zlib.h>

#include <string>

int main(int argc, char** argv) {
  // Referenced, never called, so that the linker keeps every library.
  if (argc < 0) {
    curl_easy_init();
    XML_ParserCreate(nullptr);
    zlibVersion();
    return static_cast<int>(std::string(argv[0]).size());
  }
  return 0;
}
