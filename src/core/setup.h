// Running the verified setup program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/platform.h"

namespace tarn {

// "TarnStudio_{version}_x64-setup.exe".
std::string setup_file_name(const std::string& version);

// Refuses a version that is no plain file-name part (a path separator, a
// drive or stream colon, a character Windows forbids in names, a control
// character): it must not steer the setup file out of the temporary folder.
Status check_setup_version(const std::string& version);

// "exit code: 2", "exit code: 0xc0000005" (hexadecimal from 2^31 on), or
// "signal: 9 (SIGKILL)" for a POSIX process killed by a signal.
std::string exit_status_text(const platform::ExitStatus& status);

// Writes the setup program to the temporary directory, runs it with "/S",
// deletes it, and checks its exit code and that the product executable now
// exists.
Status run_setup(const std::vector<std::uint8_t>& bytes, const std::string& version);

}  // namespace tarn
