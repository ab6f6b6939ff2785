// A host without a window: runs one page call through the command handler and
// prints what a page would receive, one line each, on standard output:
//   event NAME PAYLOAD     for every emitted event, in emission order
//   ok JSON | error JSON-STRING   for the answer
#pragma once

#include <cstdio>
#include <string>

#include "host/host.h"

namespace tarn::host {

// Runs the call, waits for its answer and returns the process exit code:
// 0 after "ok", 1 after "error".
int run_headless_call(std::string name, std::variant<nlohmann::json, RawBody> payload,
                      const CommandHandler& handler, std::FILE* out);

}  // namespace tarn::host
