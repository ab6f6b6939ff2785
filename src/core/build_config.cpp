/*
 * Exposes the certificate bundle embedded by the build as a view over its static bytes, without
 * copying.
 */
#include "core/build_config.h"

extern const unsigned char tarn_embedded_ca_bundle[];
extern const std::size_t tarn_embedded_ca_bundle_size;

namespace tarn::build_config {

std::string_view ca_bundle() {
  return {reinterpret_cast<const char*>(tarn_embedded_ca_bundle), tarn_embedded_ca_bundle_size};
}

}  // namespace tarn::build_config
