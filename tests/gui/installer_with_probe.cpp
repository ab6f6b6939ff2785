// tarn-studio-installer-test: the installer as the GUI tests drive it. It is
// the real program (same start-up, host, page and commands) with two test
// additions: it trusts the tests' throwaway release key, and it runs page
// probes read from standard input:
//
//   in:  {"id": N, "script": "BODY"}      one JSON object per line; BODY is the
//                                         body of an async JavaScript function
//   out: probe N ok JSON                  its awaited result
//        probe N error "TEXT"             or what it threw
//
// The probes only look at the page and find where things are; clicks and keys
// come from outside, through the X server, as a user's would.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/run_installer.h"

namespace {

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void read_probes(tarn::host::Application& app) {
  std::string line;
  while (std::getline(std::cin, line)) {
    const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("id") || !request.contains("script")) {
      print_line("probe ? error " + nlohmann::json("not a probe: " + line).dump());
      continue;
    }
    const std::string id = request["id"].dump();
    app.run_page_script(request["script"].get<std::string>(), [id](bool ok, std::string text) {
      print_line("probe " + id + (ok ? " ok " + text : " error " + nlohmann::json(text).dump()));
    });
  }
}

}  // namespace

int main() {
  tarn::run_installer(
      [](tarn::host::Application& app) { std::thread(read_probes, std::ref(app)).detach(); });
}
