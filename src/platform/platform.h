// The operating-system services the core needs, behind one portable header.
// The build picks one implementation: posix.cpp on Linux, win32.cpp on Windows.
//
// Paths and environment values are UTF-8 std::strings in the core. On Windows
// the implementation converts to and from UTF-16 at this boundary; a path that
// holds an unpaired surrogate travels as WTF-8 so that it still names the same
// file, and display_path() turns it into showable text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tarn::platform {

// The value of an environment variable, read anew on every call. Absent when
// the variable is unset or its value is not valid Unicode; an empty value is
// present and empty.
std::optional<std::string> get_env(const char* name);

// The value of an environment variable that names a path, read anew on every
// call: kept as the system holds it even when it is not valid Unicode (raw
// bytes on POSIX, WTF-8 on Windows), so the path still names the same file.
// Absent only when the variable is unset.
std::optional<std::string> get_env_path(const char* name);

// Joins one component to a base path by this system's rules: one separator is
// inserted when the base is non-empty and does not already end in one; an
// empty base gives the component alone.
std::string join_path(std::string_view base, std::string_view component);

// A path as text for the user: anything that is not valid Unicode becomes
// U+FFFD.
std::string display_path(std::string_view path);

// The current user's temporary directory, or a ChainedError when the system
// reports none.
Result<std::string> temp_dir();

// Creates the file or truncates an existing one, and writes all bytes. On
// POSIX the file is made executable for its owner. Errors are the system
// error text.
Status write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Deletes a file; the outcome is deliberately not reported.
void remove_file(const std::string& path);

// True when the path names an existing regular file (links followed; a
// directory does not count).
bool is_regular_file(const std::string& path);

// The system's description of an OS error code followed by " (os error N)".
std::string system_error_text(int code);

// How a child process ended.
struct ExitStatus {
  std::uint32_t code = 0;  // the exit code the system reports
  int signal = 0;          // POSIX only: the signal that killed it, else 0
};

// Starts a program with the given arguments (not counting the program
// itself), inheriting environment, working directory and standard handles,
// and waits for it to end. Failures to start or wait are the system error.
Result<ExitStatus> run_and_wait(const std::string& program, const std::vector<std::string>& args);

// Starts a program without arguments, inheriting environment, working
// directory and standard handles, and does not wait for it.
Status start_detached(const std::string& program);

// Runs a tool found by name (see find_tool in the implementation), with
// standard input on the null device, standard output captured, standard error
// discarded and, on Windows, no console window. Both pipes are drained
// together so the tool never stalls on a full pipe. Returns the captured
// standard output once the tool has exited, or nothing when it could not be
// started or waited for. The exit code is not looked at.
std::optional<std::string> run_tool_capture(const std::string& name,
                                            const std::vector<std::string>& args);

// The name of a signal ("SIGKILL") or an empty text when it has none.
std::string signal_name(int signal);

}  // namespace tarn::platform
