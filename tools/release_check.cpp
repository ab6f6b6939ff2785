// tarn-release-check: would the installer of this build tree accept a release?
//
//   tarn-release-check MANIFEST_FILE SETUP_FILE
//
// Reads MANIFEST_FILE with the installer's own manifest reader, takes its
// windows-x86_64 entry and verifies the bytes of SETUP_FILE against that
// entry's signature with the release key linked into this program, the same
// key object the installer of this build tree links. tools/make-release runs
// it on every release it writes.
//
// Prints one line. Exit status: 0 accepted, 1 rejected, 2 usage error or a
// file that cannot be read.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/manifest.h"
#include "core/setup.h"
#include "core/signature.h"

namespace {

std::optional<std::vector<std::uint8_t>> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

int say(int code, const std::string& line) {
  std::printf("tarn-release-check: %s\n", line.c_str());
  return code;
}

int rejected(const std::string& why) {
  return say(1, "rejected: " + why);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return say(2, "usage: tarn-release-check MANIFEST_FILE SETUP_FILE");
  const auto manifest_bytes = read_file(argv[1]);
  if (!manifest_bytes) return say(2, std::string("cannot read ") + argv[1]);
  const auto setup = read_file(argv[2]);
  if (!setup) return say(2, std::string("cannot read ") + argv[2]);

  const std::string text(manifest_bytes->begin(), manifest_bytes->end());
  const auto manifest = tarn::parse_manifest(text);
  // The same words the installer puts in front of a reader error.
  if (!manifest) return rejected("invalid release manifest: " + manifest.error().chain_text());

  const auto entry = manifest->platforms.find(tarn::PLATFORM_KEY);
  if (entry == manifest->platforms.end()) {
    return rejected("no build for " + std::string(tarn::PLATFORM_KEY));
  }
  if (const auto usable = tarn::check_setup_version(manifest->version); !usable) {
    return rejected(usable.error().chain_text());
  }
  const auto verified = tarn::verify_signature(*setup, entry->second.signature);
  if (!verified) return rejected(verified.error().chain_text());

  return say(0, "accepted: version " + manifest->version + ", " + std::string(tarn::PLATFORM_KEY) +
                    " setup program " + entry->second.url + " signed by the release key");
}
