// Settings fixed when the installer is built (see CMakeLists.txt).
#pragma once

#include <cstddef>
#include <string_view>

namespace tarn::build_config {

// Host name of the release server.
extern const char* const kReleaseHost;
// Base64 of the complete minisign public-key file of the release signing key.
// Defined in a separate object that each program links (see CMakeLists.txt).
extern const char* const kReleasePublicKey;

// The embedded PEM bundle of trusted root certificates.
std::string_view ca_bundle();

}  // namespace tarn::build_config
