// tarn-ipc: runs one page call through the installer's command handler, with
// no window, and prints the events and the answer. For tests and debugging.
//
//   tarn-ipc COMMAND [ARGS]        ARGS: JSON text of the argument object ({} by default)
//   tarn-ipc COMMAND --raw TEXT    send TEXT as a raw byte payload instead
//
// Exit status: 0 after "ok", 1 after "error", 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/commands.h"
#include "host/headless/headless_host.h"

namespace {

constexpr const char* kUsage =
    "usage: tarn-ipc COMMAND [ARGS-JSON]\n"
    "       tarn-ipc COMMAND --raw TEXT\n";

int usage_error(const std::string& problem) {
  std::fprintf(stderr, "tarn-ipc: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) return usage_error("wrong number of arguments");
  std::string name = argv[1];
  std::variant<nlohmann::json, tarn::host::RawBody> payload = nlohmann::json::object();
  if (argc == 4) {
    if (std::string(argv[2]) != "--raw")
      return usage_error("unexpected argument " + std::string(argv[2]));
    const std::string text = argv[3];
    payload = tarn::host::RawBody(text.begin(), text.end());
  } else if (argc == 3) {
    nlohmann::json args = nlohmann::json::parse(argv[2], nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return usage_error("ARGS is not valid JSON");
    payload = std::move(args);
  }
  const int code = tarn::host::run_headless_call(std::move(name), std::move(payload),
                                                 tarn::dispatch_command, stdout);
  std::fflush(stdout);
  // Tasks run detached; leave at once rather than race their clean-up.
  std::_Exit(code);
}
