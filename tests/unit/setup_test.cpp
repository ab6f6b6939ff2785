// Running the setup program: real programs (small shell scripts) written to a
// real temporary directory and run with the installer's own process calls.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/setup.h"
#include "support/process.h"
#include "support/scoped_env.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using test::read_text_file;
using test::ScopedEnv;
using test::TempDir;

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  // Copies each character as one byte, with no terminator.
  return {text.begin(), text.end()};
}

struct ExitTextCase {
  platform::ExitStatus status;
  const char* expected;
};

TEST(ExitStatusText, DecimalBelowTwoToThe31HexadecimalFromThereSignalsByName) {
  // The first value prints as the exit code, and a nonzero second value prints as a signal
  // followed by its name. 0x7FFFFFFF (2147483647) is the largest code printed in decimal. From
  // 0x80000000 up, codes print as lowercase hexadecimal.
  const ExitTextCase cases[] = {
      {{0, 0}, "exit code: 0"},
      {{2, 0}, "exit code: 2"},
      {{0x7FFFFFFF, 0}, "exit code: 2147483647"},
      {{0x80000000, 0}, "exit code: 0x80000000"},
      {{0xC0000005, 0}, "exit code: 0xc0000005"},
      {{0, 9}, "signal: 9 (SIGKILL)"},
      {{0, 15}, "signal: 15 (SIGTERM)"},
  };
  for (const auto& c : cases) EXPECT_EQ(exit_status_text(c.status), c.expected);
}

// A temporary directory (with a space in its name, as on many Windows
// accounts) and a LOCALAPPDATA for the product.
class RunSetup : public testing::Test {
 protected:
  std::string tmp() const { return dir_.file("Temp Dir"); }
  std::string setup_path(const std::string& version = "1.4.2") const {
    return tmp() + "/TarnStudio_" + version + "_x64-setup.exe";
  }
  std::string product() const { return dir_.file("appdata/Tarn Studio/tarn-studio.exe"); }
  std::string log() const { return dir_.file("setup.log"); }

  // A setup program: records its arguments, then runs `body`.
  std::vector<std::uint8_t> setup_script(const std::string& body) const {
    // The script appends "$#:$*", so the log line "1:/S" means exactly one argument, /S. Paths are
    // single-quoted so the space in "Temp Dir" survives the shell.
    return bytes_of("#!/bin/sh\necho \"$#:$*\" >> '" + log() + "'\n" + body + "\n");
  }
  std::string installs_product() const {
    return "mkdir -p '" + dir_.file("appdata/Tarn Studio") + "' && echo x > '" + product() + "'";
  }

  TempDir dir_;
  // Members initialise in declaration order, so dir_ exists before the variables point into it.
  // made_tmp_'s initializer creates "Temp Dir" before any test body runs.
  ScopedEnv tmpdir_{"TMPDIR", dir_.file("Temp Dir")};
  ScopedEnv appdata_{"LOCALAPPDATA", dir_.file("appdata")};
  bool made_tmp_ = fs::create_directories(dir_.file("Temp Dir"));
};

TEST_F(RunSetup, RunsTheProgramSilentlyAndRemovesIt) {
  // Success here needs three things: a single /S argument, the setup file gone afterwards, and the
  // product present as a regular file.
  const Status outcome = run_setup(setup_script(installs_product()), "1.4.2");
  ASSERT_TRUE(outcome) << outcome.error().chain_text();
  EXPECT_EQ(read_text_file(log()), "1:/S\n");
  EXPECT_FALSE(fs::exists(setup_path()));
  EXPECT_TRUE(fs::is_regular_file(product()));
}

TEST_F(RunSetup, OverwritesAnOldFileOfTheSameName) {
  test::write_text_file(setup_path(), "stale content that is no program and much longer than it");
  // The stale file is not executable and is longer than the new script. The logged run shows
  // run_setup replaces its content and still makes it runnable.
  ASSERT_EQ(::chmod(setup_path().c_str(), 0644), 0);
  const Status outcome = run_setup(setup_script(installs_product()), "1.4.2");
  ASSERT_TRUE(outcome) << outcome.error().chain_text();
  EXPECT_EQ(read_text_file(log()), "1:/S\n");
}

struct FailureCase {
  const char* name;
  std::string body;  // what the setup program does after logging
  std::string expected;
};

TEST_F(RunSetup, ReportsFailuresAfterRemovingTheProgram) {
  const std::string missing = "Setup finished but " + product() + " is missing";
  // A nonzero exit is reported even when the product was installed. A directory at the product
  // path counts as missing.
  const FailureCase cases[] = {
      {"exit 1", "exit 1",
       "Setup exited with exit code: 1. Close Tarn Studio if it is running and retry."},
      {"exit 2 after installing", installs_product() + "; exit 2",
       "Setup exited with exit code: 2. Close Tarn Studio if it is running and retry."},
      {"killed", "kill -9 $$",
       "Setup exited with signal: 9 (SIGKILL). Close Tarn Studio if it is running and retry."},
      {"no product", "exit 0", missing},
      {"a folder in place of the product", "mkdir -p '" + product() + "'", missing},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // appdata is cleared for each case so a product left by an earlier case cannot satisfy a later
    // one.
    fs::remove_all(dir_.file("appdata"));
    const Status outcome = run_setup(setup_script(c.body), "1.4.2");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().chain_text(), c.expected);
    EXPECT_FALSE(fs::exists(setup_path())) << "the setup file is removed whatever the exit code";
  }
}

TEST_F(RunSetup, AProgramThatCannotStartIsLeftInPlace) {
  // These bytes cannot be executed. The error is the OS message under "run setup", and the setup
  // file stays on disk.
  const Status outcome = run_setup(bytes_of("\x7f"
                                            "ELF but not really"),
                                   "1.4.2");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().chain_text(), "run setup: Exec format error (os error 8)");
  EXPECT_TRUE(fs::exists(setup_path()));
}

TEST_F(RunSetup, AMissingTemporaryDirectoryIsTheSystemError) {
  // With TMPDIR pointing at a directory that does not exist, the error is the bare OS message with
  // no prefix.
  ScopedEnv gone("TMPDIR", dir_.file("no such dir"));
  const Status outcome = run_setup(setup_script("exit 0"), "1.4.2");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().chain_text(), "No such file or directory (os error 2)");
}

TEST_F(RunSetup, RefusesVersionsThatAreNoPlainFileNamePart) {
  // Each version holds a path separator, a colon, a character reserved in Windows file names, or a
  // control character.
  const char* versions[] = {"../../evil", "1.0/x", "1.0\\x", "C:x", "1.0:stream", "a<b", "a>b",
                            "a\"b",       "a|b",   "a?b",    "a*b", "1.0\n",      "\x01"};
  for (const std::string version : versions) {
    const Status outcome = run_setup(setup_script(installs_product()), version);
    ASSERT_FALSE(outcome) << version;
    EXPECT_EQ(outcome.error().chain_text(),
              "The release version \"" + version + "\" cannot be used in a file name.");
  }
  // Checked once after the loop: no refused version wrote a setup file or ran a script.
  EXPECT_TRUE(fs::is_empty(tmp())) << "nothing may be written for a refused version";
  EXPECT_FALSE(fs::exists(log()));
}

}  // namespace
}  // namespace tarn
