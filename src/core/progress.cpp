/*
 * Turns one progress notice into a compact JSON record and sends it to the host as an event.
 */
#include "core/progress.h"

#include <nlohmann/json.hpp>

#include "host/host.h"

namespace tarn {

std::string progress_json(const InstallProgress& progress) {
  nlohmann::ordered_json record;
  record["stage"] = progress.stage;
  record["done"] = progress.done;
  record["total"] = progress.total;
  // With `replace`, invalid UTF-8 in the stage becomes replacement characters instead of throwing.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool emit_progress(host::AppHandle& app, std::string_view stage, std::uint64_t done,
                   std::uint64_t total) {
  return app.emit(PROGRESS_EVENT, progress_json({std::string(stage), done, total}));
}

}  // namespace tarn
