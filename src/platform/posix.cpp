// The platform layer on Linux (and other POSIX systems): the development and
// CI stand-in for the Windows services the installer uses.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/utf8.h"
#include "platform/platform.h"

// Passed to every posix_spawn call so that children inherit this process's environment.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace tarn::platform {
namespace {

// Owns a file descriptor.
class Fd {
 public:
  // -1 means no descriptor. close_now() and reset() do nothing for it.
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() { static_cast<void>(close_now()); }
  // Closes now and reports the outcome: a failed close can mean lost data.
  int close_now() {
    // fd_ becomes -1 whatever close returns, so the destructor never closes the same number a
    // second time.
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// argv for posix_spawn: the program followed by the arguments.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers point into program and args, so both must outlive the returned vector. The
  // const_cast is needed only because posix_spawn takes char* const[].
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The code stays 0 when a signal killed the child. Callers must check signal to tell that case
// from a clean exit with code 0.
ExitStatus exit_status_of(int wait_status) {
  ExitStatus status;
  if (WIFEXITED(wait_status)) status.code = static_cast<std::uint32_t>(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) status.signal = WTERMSIG(wait_status);
  return status;
}

Result<int> wait_for(pid_t pid) {
  int wait_status = 0;
  // Interrupted waits are retried. Any other failure is reported, and the child is then left
  // unreaped.
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return ChainedError(system_error_text(errno));
  }
  return wait_status;
}

}  // namespace

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  // Returns nothing for text that is not valid UTF-8, whereas get_env_path keeps the raw bytes.
  if (find_utf8_fault(text)) return std::nullopt;
  return text;
}

std::optional<std::string> get_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string join_path(std::string_view base, std::string_view component) {
  std::string path(base);
  if (!path.empty() && path.back() != '/') path += '/';
  path += component;
  return path;
}

std::string display_path(std::string_view path) {
  return utf8_lossy(path);
}

Result<std::string> temp_dir() {
  std::optional<std::string> dir = get_env("TMPDIR");
  // An unset, non-UTF-8 or empty TMPDIR falls back to /tmp, so on POSIX this never returns an
  // error.
  if (!dir || dir->empty()) dir = "/tmp";
  return *dir;
}

Status write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700));
  if (fd.get() < 0) return ChainedError(system_error_text(errno));
  // An existing file keeps its old mode through O_TRUNC; the program must be runnable.
  if (::fchmod(fd.get(), 0700) != 0) return ChainedError(system_error_text(errno));
  std::size_t written = 0;
  // write may write fewer bytes than asked for. The loop continues from the offset reached until
  // every byte is written.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ChainedError(system_error_text(errno));
    written += static_cast<std::size_t>(n);
  }
  // The close is checked here rather than left to the destructor, because a failed close can mean
  // the data never reached the file.
  if (fd.close_now() != 0) return ChainedError(system_error_text(errno));
  return success();
}

void remove_file(const std::string& path) {
  ::unlink(path.c_str());
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string system_error_text(int code) {
  std::array<char, 256> buffer{};
  // The GNU strerror_r returns the text, which may or may not be in buffer.
  const char* text = ::strerror_r(code, buffer.data(), buffer.size());
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

Result<ExitStatus> run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv = make_argv(program, args);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so program must be a path. It returns the error number
  // instead of setting errno.
  const int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) return ChainedError(system_error_text(error));
  Result<int> waited = wait_for(pid);
  if (!waited) return waited.error();
  return exit_status_of(*waited);
}

Status start_detached(const std::string& program) {
  std::vector<char*> argv = make_argv(program, {});
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) return ChainedError(system_error_text(error));
  // Nobody waits for the product; a small thread reaps it so no zombie is left.
  std::thread([pid] { static_cast<void>(wait_for(pid)); }).detach();
  return success();
}

std::optional<std::string> run_tool_capture(const std::string& name,
                                            const std::vector<std::string>& args) {
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> err{-1, -1};
  // If the second pipe fails, the Fd objects already made close the first pair on return.
  if (::pipe2(out.data(), O_CLOEXEC) != 0) return std::nullopt;
  Fd out_read(out[0]), out_write(out[1]);
  if (::pipe2(err.data(), O_CLOEXEC) != 0) return std::nullopt;
  Fd err_read(err[0]), err_write(err[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The pipes are O_CLOEXEC, but dup2 clears that flag on the copy, so the child keeps exactly
  // these two ends as its standard output and error.
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
  std::vector<char*> argv = make_argv(name, args);
  pid_t pid = 0;
  // posix_spawnp searches PATH only; the current directory is not searched
  // unless PATH names it.
  const int error = ::posix_spawnp(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or the reads below would never see end of file after the
  // tool exits. This happens before the error check so both paths close them.
  out_write.reset();
  err_write.reset();
  if (error != 0) return std::nullopt;

  // Drain both pipes together so the tool never blocks on a full one.
  std::string output;
  std::array<pollfd, 2> fds{pollfd{out_read.get(), POLLIN, 0}, pollfd{err_read.get(), POLLIN, 0}};
  std::array<char, 4096> buffer{};
  bool read_failed = false;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      read_failed = true;
      break;
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      // POLLHUP also shows in revents. The read that follows then returns 0 and retires that
      // stream.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buffer.data(), buffer.size());
      // Skipping the descriptor leaves it open, so the next poll reports it again and the read is
      // retried.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        read_failed = read_failed || n < 0;
        fds[k].fd = -1;  // end of this stream
      } else if (k == 0) {
        // Output from standard error (k == 1) is read only to keep its pipe from filling, and is
        // thrown away.
        output.append(buffer.data(), static_cast<std::size_t>(n));
      }
    }
  }
  out_read.reset();
  err_read.reset();
  // The child is reaped even after a read failure, so no zombie is left behind.
  const bool waited = wait_for(pid).ok();
  if (read_failed || !waited) return std::nullopt;
  return output;
}

std::string signal_name(int signal) {
  // sigabbrev_np gives the name without the "SIG" prefix, or nullptr for a number that has no
  // name.
  const char* abbrev = ::sigabbrev_np(signal);
  return abbrev == nullptr ? std::string() : std::string("SIG") + abbrev;
}

}  // namespace tarn::platform
