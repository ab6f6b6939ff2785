#include "core/install.h"

#include "core/download.h"
#include "core/install_location.h"
#include "core/manifest.h"
#include "core/progress.h"
#include "core/setup.h"
#include "core/signature.h"
#include "platform/platform.h"

namespace tarn {
namespace {

// Runs the installation up to and including the setup program. The download
// lives only as long as this function.
Status fetch_verify_and_run(const ProgressFn& progress) {
  Result<Manifest> manifest = fetch_manifest();
  if (!manifest) return manifest.error();
  // The digest a prehashed signature covers is computed while the bytes arrive.
  DownloadHasher hasher;
  Result<SetupDownload> download =
      download_setup(*manifest, progress,
                     [&hasher](std::span<const std::uint8_t> piece) { hasher.update(piece); });
  if (!download) return download.error();
  progress("verify", 0, 0);
  const Blake2bDigest digest = hasher.finish();
  if (Status verified = verify_signature(download->bytes, download->signature, &digest);
      !verified) {
    return verified.error();
  }
  progress("install", 0, 0);
  return run_setup(download->bytes, manifest->version);
}

}  // namespace

Status install(host::AppHandle& app, bool launch) {
  const ProgressFn progress = [&app](std::string_view stage, std::uint64_t done,
                                     std::uint64_t total) {
    static_cast<void>(emit_progress(app, stage, done, total));
  };
  progress("manifest", 0, 0);
  if (Status installed = fetch_verify_and_run(progress); !installed) return installed;
  progress("done", 0, 0);
  if (launch) return launch_app();
  return success();
}

Status launch_app() {
  return platform::start_detached(exe_path());
}

}  // namespace tarn
