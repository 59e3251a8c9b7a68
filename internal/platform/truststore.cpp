#include "platform/truststore.hpp"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace platform {
namespace {

constexpr const char* kBundleFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL 6
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7
    "/etc/ssl/cert.pem",                                  // Alpine
};
constexpr const char* kCertDirs[] = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

// OpenSSL's lookup names: eight hex digits, a dot, a number ("a1b2c3d4.0").
bool isHashName(const std::string& name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (size_t i = 0; i < 8; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  for (size_t i = 9; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

void addDirectory(const std::string& dir, TrustStore& store) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  bool hashed = false;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    hashed = hashed || isHashName(name);
    names.push_back(name);
  }
  closedir(d);
  if (hashed) {
    store.hashed_dirs.push_back(dir);
    return;
  }
  for (const std::string& name : names) {
    std::ifstream f(dir + "/" + name, std::ios::binary);
    if (!f) continue;
    std::ostringstream text;
    text << f.rdbuf();
    std::string pem = text.str();
    if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) continue;
    store.loose_pem += pem;
    if (!pem.empty() && pem.back() != '\n') store.loose_pem += '\n';
  }
}

}  // namespace

TrustStore LoadTrustStore(const EnvLookup& env) {
  TrustStore store;
  std::vector<std::string> files(std::begin(kBundleFiles), std::end(kBundleFiles));
  if (auto f = env("SSL_CERT_FILE"); f && !f->empty()) files = {*f};
  for (const std::string& f : files) {
    if (access(f.c_str(), R_OK) == 0) {
      store.bundle_file = f;
      break;
    }
  }
  std::vector<std::string> dirs(std::begin(kCertDirs), std::end(kCertDirs));
  if (auto d = env("SSL_CERT_DIR"); d && !d->empty()) {
    dirs.clear();
    std::stringstream list(*d);
    for (std::string dir; std::getline(list, dir, ':');) {
      if (!dir.empty()) dirs.push_back(dir);
    }
  }
  for (const std::string& dir : dirs) addDirectory(dir, store);
  return store;
}

}  // namespace platform
