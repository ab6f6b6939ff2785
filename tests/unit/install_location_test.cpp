// Where the product lives and how its installed version is found. The probe
// runs a stand-in `reg` placed first on PATH, as the real tool would be found.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/install_location.h"
#include "platform/platform.h"
#include "support/process.h"
#include "support/scoped_env.h"

namespace tarn {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_text_file;

// name becomes the test's name, output is the tool's printed text, and nullopt means no version is
// found.
struct DisplayVersionCase {
  const char* name;
  std::string output;
  std::optional<std::string> expected;
};

class ParseDisplayVersion : public testing::TestWithParam<DisplayVersionCase> {};

// The cases show the rule: the last whitespace-separated piece of the first line holding
// DisplayVersion, matched case-sensitively. So "1.4 beta 2" gives "2", and empty data gives the
// type name REG_SZ.
TEST_P(ParseDisplayVersion, TakesTheLastPieceOfTheFirstDisplayVersionLine) {
  EXPECT_EQ(parse_display_version(GetParam().output), GetParam().expected);
}

// The key line as the tool prints it, with CRLF endings, placed before the value line in most
// cases.
const std::string kKeyLine =
    "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarn "
    "Studio\r\n";

// Non-ASCII white space also separates pieces, and an invalid byte is replaced by U+FFFD. The last
// argument names each instance after its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDisplayVersion,
    testing::Values(
        DisplayVersionCase{"OneWord", kKeyLine + "    DisplayVersion    REG_SZ    1.4.2\r\n\r\n",
                           "1.4.2"},
        DisplayVersionCase{"DataWithSpaces",
                           kKeyLine + "    DisplayVersion    REG_SZ    1.4 beta 2\r\n\r\n", "2"},
        DisplayVersionCase{"EmptyDataGivesTheTypeName",
                           kKeyLine + "    DisplayVersion    REG_SZ    \r\n\r\n", "REG_SZ"},
        DisplayVersionCase{"NumericType",
                           kKeyLine + "    DisplayVersion    REG_DWORD    0x1\r\n\r\n", "0x1"},
        DisplayVersionCase{"FirstMatchingLineWins",
                           "DisplayVersion REG_SZ 1.0\nDisplayVersion REG_SZ 2.0\n", "1.0"},
        DisplayVersionCase{"UnicodeWhiteSpaceSeparates",
                           "DisplayVersion\xE3\x80\x80REG_SZ\xC2\xA0"
                           "3.0\xE2\x80\xA8\n",
                           "3.0"},
        DisplayVersionCase{"InvalidUtf8IsReplaced", "DisplayVersion REG_SZ 1.\xFF\n",
                           "1.\xEF\xBF\xBD"},
        DisplayVersionCase{"CaseMatters", "displayversion REG_SZ 1.0\n", std::nullopt},
        DisplayVersionCase{"NoSuchLine", kKeyLine + "\r\n", std::nullopt},
        DisplayVersionCase{"NoOutput", "", std::nullopt}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// A trailing slash on the variable does not double the separator, and raw bytes in it are kept as
// they are.
TEST(InstallDir, JoinsLocalAppDataWithTheProductFolder) {
  {
    ScopedEnv env("LOCALAPPDATA", "/home/ada/.local/appdata");
    EXPECT_EQ(install_dir(), "/home/ada/.local/appdata/Tarn Studio");
    EXPECT_EQ(exe_path(), "/home/ada/.local/appdata/Tarn Studio/tarn-studio.exe");
  }
  {
    ScopedEnv env("LOCALAPPDATA", "/home/ada/");
    EXPECT_EQ(install_dir(), "/home/ada/Tarn Studio");
  }
  {
    // Not valid UTF-8, yet a folder: kept as it is, and shown with U+FFFD.
    ScopedEnv env("LOCALAPPDATA", "/home/\xFF");
    EXPECT_EQ(install_dir(), "/home/\xFF/Tarn Studio");
    EXPECT_EQ(platform::display_path(install_dir()), "/home/\xEF\xBF\xBD/Tarn Studio");
  }
  {
    // nullopt unsets the variable, which leaves a relative path.
    ScopedEnv env("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(install_dir(), "Tarn Studio");
    EXPECT_EQ(exe_path(), "Tarn Studio/tarn-studio.exe");
  }
}

// A scene for the probe: a stand-in `reg` on PATH and a LOCALAPPDATA folder.
class Probe : public testing::Test {
 protected:
  // dir_'s bin comes first on PATH, so the script named reg there is found before any other.
  // /usr/bin and /bin stay on PATH for the sh and cat the script runs. LOCALAPPDATA points into
  // dir_, where nothing exists until a test creates it.
  void SetUp() override {
    path_ = std::make_unique<ScopedEnv>("PATH", dir_.file("bin") + ":/usr/bin:/bin");
    appdata_ = std::make_unique<ScopedEnv>("LOCALAPPDATA", dir_.file("appdata"));
  }

  // A `reg` that records its arguments, prints `out` and `err`, and exits with `code`.
  void fake_reg(const std::string& out, const std::string& err = "", int code = 0) {
    // The texts go into files that the script cats at run time, so any content works without shell
    // quoting.
    write_text_file(dir_.file("reg.out"), out);
    write_text_file(dir_.file("reg.err"), err);
    // The script records each argument on its own line before printing, so tests can check exactly
    // what was passed.
    write_text_file(dir_.file("bin/reg"),
                    "#!/bin/sh\n"
                    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                        dir_.file("reg.args") +
                        "'\n"
                        "cat '" +
                        dir_.file("reg.err") +
                        "' >&2\n"
                        "cat '" +
                        dir_.file("reg.out") +
                        "'\n"
                        "exit " +
                        std::to_string(code) + "\n",
                    /*executable=*/true);
  }

  // Creates a regular file at the path exe_path() gives under this LOCALAPPDATA.
  void place_product_exe() {
    write_text_file(dir_.file("appdata/Tarn Studio/tarn-studio.exe"), "product");
  }

  // Members are destroyed in reverse order, so PATH and LOCALAPPDATA are restored before the
  // directory goes.
  TempDir dir_;
  std::unique_ptr<ScopedEnv> path_, appdata_;
};

// The tool's message for an absent key, used together with exit code 1.
constexpr const char* kMissingKey =
    "ERROR: The system was unable to find the specified registry key or value.\r\n";

TEST_F(Probe, AsksTheToolForDisplayVersionOfTheUninstallKey) {
  fake_reg("    DisplayVersion    REG_SZ    1.4.2\r\n");
  EXPECT_EQ(probe_installed(), "1.4.2");
  // The recorded arguments: the query verb, the key, then /v and the value name.
  EXPECT_EQ(test::read_text_file(dir_.file("reg.args")),
            "query\n"
            "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarn Studio\n"
            "/v\n"
            "DisplayVersion\n");
}

TEST_F(Probe, RegisteredVersionWinsWhetherOrNotTheExecutableExists) {
  fake_reg("    DisplayVersion    REG_SZ    2.0.0\r\n");
  EXPECT_EQ(probe_installed(), "2.0.0");
  place_product_exe();
  EXPECT_EQ(probe_installed(), "2.0.0");
}

TEST_F(Probe, WithoutARegistrationTheExecutableDecides) {
  // With the key missing and no executable present, nothing counts as installed.
  fake_reg("", kMissingKey, 1);
  EXPECT_EQ(probe_installed(), std::nullopt);

  ASSERT_EQ(::mkdir(dir_.file("appdata").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir_.file("appdata/Tarn Studio").c_str(), 0755), 0);
  // A directory at the executable's path is not counted.
  ASSERT_EQ(::mkdir(dir_.file("appdata/Tarn Studio/tarn-studio.exe").c_str(), 0755), 0);
  EXPECT_EQ(probe_installed(), std::nullopt) << "a directory is not the product";

  ASSERT_EQ(::rmdir(dir_.file("appdata/Tarn Studio/tarn-studio.exe").c_str()), 0);
  place_product_exe();
  // With no registration, a regular file there gives the version "installed".
  EXPECT_EQ(probe_installed(), "installed");
}

TEST_F(Probe, AToolThatCannotRunTellsNothingEvenWithTheExecutablePresent) {
  place_product_exe();
  // No script exists in bin yet. Unlike the missing-key case, a tool that cannot run gives nullopt
  // even with the executable present.
  EXPECT_EQ(probe_installed(), std::nullopt);  // no `reg` on PATH at all
  write_text_file(dir_.file("bin/reg"), "not a program", /*executable=*/false);
  EXPECT_EQ(probe_installed(), std::nullopt);
}

TEST_F(Probe, DrainsBothStreamsSoAChattyToolCannotStall) {
  // Far more than a pipe holds, on both streams.
  const std::string noise(1 << 20, 'x');
  fake_reg(noise + "\n    DisplayVersion    REG_SZ    3.1\r\n", noise);
  EXPECT_EQ(probe_installed(), "3.1");
}

}  // namespace
}  // namespace tarn
