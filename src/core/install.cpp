#include "core/install.h"

#include "core/install_location.h"
#include "core/manifest.h"
#include "core/progress.h"
#include "platform/platform.h"

namespace tarn {

Status install(host::AppHandle& app, bool launch) {
  emit_progress(app, "manifest", 0, 0);
  Result<Manifest> manifest = fetch_manifest();
  if (!manifest) return manifest.error();
  static_cast<void>(launch);
  return ChainedError("installing is not available in this build");
}

Status launch_app() { return platform::start_detached(exe_path()); }

}  // namespace tarn
