/*
 * Checks the release version, writes the setup program under a file name built from that version
 * and runs it silently. The outcome is judged by the exit status and by whether the product
 * executable is present afterwards.
 */
#include "core/setup.h"

#include <cstdio>

#include "core/install_location.h"

namespace tarn {
namespace {

// The version becomes part of a file name in the temporary directory; one
// that could name another folder, a drive or a stream must not get that far.
bool is_plain_file_name_part(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes and DEL are refused. Bytes from 0x80 up pass, so UTF-8 in a version is kept.
    if (byte < 0x20 || byte == 0x7F) return false;
    switch (c) {
      case '/':
      case '\\':
      case ':':
      case '<':
      case '>':
      case '"':
      case '|':
      case '?':
      case '*': return false;
      default: break;
    }
  }
  return true;
}

}  // namespace

std::string setup_file_name(const std::string& version) {
  return "TarnStudio_" + version + "_x64-setup.exe";
}

std::string exit_status_text(const platform::ExitStatus& status) {
  if (status.signal != 0) {
    const std::string name = platform::signal_name(status.signal);
    // The bracketed name is left out when signal_name returns nothing.
    return "signal: " + std::to_string(status.signal) + (name.empty() ? "" : " (" + name + ")");
  }
  // Codes from 2^31 up are shown in hexadecimal, so 3221225477 prints as 0xc0000005. The 16-byte
  // buffer holds "0x", eight digits and the terminator.
  if (status.code < 0x80000000U) return "exit code: " + std::to_string(status.code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(status.code));
  return std::string("exit code: ") + hex;
}

Status check_setup_version(const std::string& version) {
  if (is_plain_file_name_part(version)) return success();
  return ChainedError("The release version \"" + version + "\" cannot be used in a file name.");
}

Status run_setup(const std::vector<std::uint8_t>& bytes, const std::string& version) {
  // Checked first, so nothing is written to disk for a version that would be refused.
  if (Status usable = check_setup_version(version); !usable) return usable;
  Result<std::string> temp = platform::temp_dir();
  if (!temp) return temp.error();
  const std::string path = platform::join_path(*temp, setup_file_name(version));

  if (Status written = platform::write_file(path, bytes); !written) return written.error();
  Result<platform::ExitStatus> exit = platform::run_and_wait(path, {"/S"});
  if (!exit) return exit.error().context("run setup");
  // The file goes whatever the outcome, and before the outcome is judged.
  platform::remove_file(path);

  // Only a zero exit code with no signal counts as success.
  const bool succeeded = exit->code == 0 && exit->signal == 0;
  if (!succeeded) {
    return ChainedError("Setup exited with " + exit_status_text(*exit) +
                        ". Close Tarn Studio if it is running and retry.");
  }
  const std::string product = exe_path();
  // A clean exit alone is not taken as proof: the executable must also exist at exe_path().
  if (!platform::is_regular_file(product)) {
    return ChainedError("Setup finished but " + platform::display_path(product) + " is missing");
  }
  return success();
}

}  // namespace tarn
