// Running programs from tests: the headless driver, fake tools, scripts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarn::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;     // standard output
  std::string err;     // standard error
};

// Environment changes for a child: a value sets the variable, nothing unsets it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Runs a program to its end with this process's environment plus `env`, and
// collects both output streams.
ProcessResult run_process(const std::vector<std::string>& argv, const EnvChanges& env = {});

// Runs `tarn-ipc ARGS...`.
ProcessResult run_tarn_ipc(const std::vector<std::string>& args, const EnvChanges& env = {});

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes text to a file, creating directories on the way; `executable` sets mode 0755.
void write_text_file(const std::string& path, const std::string& text, bool executable = false);
std::string read_text_file(const std::string& path);

}  // namespace tarn::test
