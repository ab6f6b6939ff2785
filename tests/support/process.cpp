/*
 * Starts child programs for tests, collects what they print, and provides small file and
 * temporary-directory helpers. run_process builds the child's environment from this process's
 * environment with the requested changes applied. It spawns the program with standard input from
 * /dev/null and drains standard output and standard error through two pipes until both close. Only
 * after that does it reap the child and decode its exit status. run_tarn_ipc only prefixes the
 * tarn-ipc path, and TempDir owns a directory for its own lifetime.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The current environment, copied as the base of every child's environment.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace tarn::test {

ProcessResult run_process(const std::vector<std::string>& argv, const EnvChanges& env) {
  // A map keeps one value per name, so a change from `env` replaces the inherited entry, and the
  // child's environment comes out sorted by name.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::size_t eq = text.find('=');
    // Splits at the first '=', so "A=b=c" gives name A and value "b=c"; an entry without '=' is
    // dropped.
    if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  // A value overrides and nullopt removes, e.g. {{"PATH", std::nullopt}} starts the child with no
  // PATH at all.
  for (const auto& [name, value] : env) {
    if (value) {
      merged[name] = *value;
    } else {
      merged.erase(name);
    }
  }
  // envp points into these strings, so env_texts must stay alive and unchanged until the spawn
  // call returns.
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : merged) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  std::array<int, 2> out{}, err{};
  // O_CLOEXEC keeps the pipe ends out of the child except for the copies dup2'd onto 1 and 2.
  if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads /dev/null, so it can never block on the test's own standard input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = 0;
  const int spawn_error =
      ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // The parent closed its write ends above; without that, neither read pipe would ever reach end
  // of file and the loop below would not end.
  ProcessResult result;
  // A spawn failure is reported as exit_code -1 with a message in err, not as an exception.
  if (spawn_error != 0) {
    ::close(out[0]);
    ::close(err[0]);
    result.err = "cannot start " + argv[0];
    return result;
  }
  // Both pipes are polled together, so a child that fills one pipe never stalls while the other is
  // being read.
  std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
  std::array<char, 65536> buffer{};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    // A negative timeout waits indefinitely; a failed poll is simply retried.
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    for (std::size_t k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buffer.data(), buffer.size());
      // Zero is end of file; a read error closes that stream the same way, and -1 tells poll to
      // skip it from then on.
      if (n <= 0) {
        ::close(fds[k].fd);
        fds[k].fd = -1;
      } else {
        (k == 0 ? result.out : result.err).append(buffer.data(), static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, as ProcessResult documents.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ProcessResult run_tarn_ipc(const std::vector<std::string>& args, const EnvChanges& env) {
  std::vector<std::string> argv{TARN_IPC_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, env);
}

TempDir::TempDir() {
  // mkdtemp fills in the trailing XXXXXX in place, so pattern becomes the created directory's
  // path.
  std::string pattern = (std::filesystem::temp_directory_path() / "tarn-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are ignored so the destructor cannot throw.
  std::filesystem::remove_all(path_, ignored);
}

void write_text_file(const std::string& path, const std::string& text, bool executable) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream is flushed and closed at the end of this statement, before permissions
  // are changed.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  if (executable) {
    // owner_all plus read and execute for group and others is mode 0755.
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
  }
}

std::string read_text_file(const std::string& path) {
  // A file that cannot be opened gives an empty string rather than an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tarn::test
