// The Windows platform layer, run under Wine: text conversions, paths,
// environment, files, processes, the registry tool search and error texts.
// child-probe.exe (child_probe.cpp) sits beside this program and plays the
// child process.
#include "platform/win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/install_location.h"
#include "core/setup.h"
#include "platform/platform.h"

namespace tarn::platform {
namespace {

using win32::from_wide;
using win32::to_wide;

// ---- Helpers -------------------------------------------------------------------

std::string own_directory() {
  // 32768 wide characters covers the longest extended-length path. GetModuleFileNameW returns the
  // count copied without the NUL, so resize trims the padding.
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  // from_wide keeps any UTF-16, including lone surrogates, so the directory survives the
  // conversion into the platform layer's strings.
  return from_wide(path.substr(0, path.find_last_of(L'\\')));
}

// Wine's ntdll exports wine_get_version and Windows' does not. The result decides which tests Wine
// must skip.
bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string child_probe() {
  // child-probe.exe must sit beside this test program.
  return own_directory() + "\\child-probe.exe";
}

// Reads in 4 KiB chunks until ReadFile fails or returns zero bytes. A file that cannot be opened
// gives "<missing>", the text the detached-process test polls for.
std::string read_file(const std::string& path) {
  std::string bytes;
  HANDLE file = CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    bytes.append(buffer, count);
  }
  CloseHandle(file);
  return bytes;
}

// Each part must end in a NUL, and text after the last NUL is dropped: "a\0b" gives {"a"}, "\0"
// gives {""}, and empty input gives no parts.
std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end = bytes.find('\0'); end != std::string::npos;
       end = bytes.find('\0', start)) {
    parts.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A fresh directory under the temporary directory, removed afterwards.
class TempDir {
 public:
  // The process id and a per-process counter keep parallel runs, and several TempDirs in one
  // process, in separate folders. CreateDirectoryW's result is ignored, so a folder that already
  // exists under that name is reused.
  TempDir() {
    Result<std::string> temp = temp_dir();
    if (!temp) throw std::runtime_error("no temporary directory");
    static int counter = 0;
    path_ = join_path(*temp, "tarn win32 test " + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(++counter));
    CreateDirectoryW(to_wide(path_).c_str(), nullptr);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Errors are ignored throughout, so the destructor never throws.
  ~TempDir() {
    // Shallow: the tests make files only, no folders inside.
    WIN32_FIND_DATAW found;
    // Lists one level only. RemoveDirectoryW succeeds only on an empty folder, which matches the
    // shallow-use rule.
    HANDLE search = FindFirstFileW(to_wide(path_ + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring full = to_wide(path_) + L"\\" + name;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          RemoveDirectoryW(full.c_str());
        } else {
          DeleteFileW(full.c_str());
        }
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    // The folder itself goes last, once its contents are gone.
    RemoveDirectoryW(to_wide(path_).c_str());
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return join_path(path_, name); }

 private:
  std::string path_;
};

// Sets a variable of this process for a scope (the wide API, so values that
// are not valid UTF-16 can be set), then restores it.
class ScopedEnv {
 public:
  // GetEnvironmentVariableW returns 0 both for an unset variable and for an empty one. Clearing
  // the last error first and checking it for ERROR_ENVVAR_NOT_FOUND tells them apart, so an empty
  // old value is restored as empty rather than deleted.
  ScopedEnv(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
    std::wstring old(32768, L'\0');
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(name, old.data(), static_cast<DWORD>(old.size()));
    if (length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
      old.resize(length);
      old_ = old;
    }
    set(value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // An old_ of nullopt deletes the variable again, as it was before.
  ~ScopedEnv() { set(old_); }

 private:
  void set(const std::optional<std::wstring>& value) {
    // A null value pointer removes the variable.
    SetEnvironmentVariableW(name_, value ? value->c_str() : nullptr);
  }
  // Only the pointer is kept, so the name must outlive the ScopedEnv. The tests pass string
  // literals.
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

// ---- Text ------------------------------------------------------------------------

struct Conversion {
  const char* what;
  std::wstring wide;
  std::string wtf8;     // from_wide(wide)
  std::string display;  // to_utf8_lossy(wide)
  bool valid;           // is_valid_utf16(wide)
};

// gtest uses this to name a failing parameter, so the label shows instead of raw wide strings.
void PrintTo(const Conversion& c, std::ostream* os) {
  *os << c.what;
}

class TextConversion : public testing::TestWithParam<Conversion> {};

// Each row checks five functions against one input. wtf8 must round-trip exactly, while display
// turns each lone surrogate into U+FFFD (EF BF BD).
TEST_P(TextConversion, KeepsEveryUtf16StringAndShowsLoneSurrogatesAsReplacement) {
  const Conversion& c = GetParam();
  EXPECT_EQ(from_wide(c.wide), c.wtf8);
  EXPECT_EQ(to_wide(c.wtf8), c.wide) << "the round trip must give back the same UTF-16";
  EXPECT_EQ(win32::to_utf8_lossy(c.wide), c.display);
  EXPECT_EQ(display_path(c.wtf8), c.display);
  EXPECT_EQ(win32::is_valid_utf16(c.wide), c.valid);
}

// For valid rows wtf8 equals display. A lone surrogate takes the three-byte form: D800 = 1101
// 100000 000000 becomes ED A0 80. The reversed pair is two lone surrogates, not a pair.
INSTANTIATE_TEST_SUITE_P(
    Table, TextConversion,
    testing::Values(
        Conversion{"empty", L"", "", "", true},
        Conversion{"ascii", L"C:\\Tarn Studio", "C:\\Tarn Studio", "C:\\Tarn Studio", true},
        Conversion{"two and three bytes", L"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC",
                   "\xC3\xA9\xE2\x82\xAC", true},
        Conversion{"surrogate pair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
        Conversion{"lone high surrogate", L"a\xD800z", "a\xED\xA0\x80z", "a\xEF\xBF\xBDz", false},
        Conversion{"lone low surrogate", L"\xDC00", "\xED\xB0\x80", "\xEF\xBF\xBD", false},
        Conversion{"high surrogate at the end", L"x\xDBFF", "x\xED\xAF\xBF", "x\xEF\xBF\xBD",
                   false},
        Conversion{"reversed pair", L"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80",
                   "\xEF\xBF\xBD\xEF\xBF\xBD", false}));

// Each byte that cannot start or continue a sequence becomes one U+FFFD and decoding goes on: the
// overlong C0 AF gives two replacements.
TEST(TextConversion, BytesThatStartNoSequenceBecomeReplacementCharacters) {
  // The literal is split so that b is not read as a further hex digit of \xFF.
  EXPECT_EQ(to_wide("a\xFF"
                    "b"),
            L"a\xFFFD"
            L"b");
  EXPECT_EQ(to_wide("\xC3"), L"\xFFFD");            // cut short
  EXPECT_EQ(to_wide("\xC0\xAF"), L"\xFFFD\xFFFD");  // overlong
}

// ---- Command lines ----------------------------------------------------------------

struct Quoting {
  std::wstring argument;
  std::wstring quoted;
};

class ArgumentQuoting : public testing::TestWithParam<Quoting> {};

TEST_P(ArgumentQuoting, FollowsTheRulesTheRuntimeParsesBack) {
  EXPECT_EQ(win32::quote_argument(GetParam().argument), GetParam().quoted);
}

// Per the table, text without space, tab or quote stays bare, even with a trailing backslash.
// Inside quotes, backslashes before a quote or before the closing quote are doubled and each quote
// is escaped: a\"b becomes "a\\\"b". Other backslashes stay single, and an empty argument becomes
// "" so it is not lost.
INSTANTIATE_TEST_SUITE_P(Table, ArgumentQuoting,
                         testing::Values(Quoting{L"/S", L"/S"}, Quoting{L"", L"\"\""},
                                         Quoting{L"Tarn Studio", L"\"Tarn Studio\""},
                                         Quoting{L"tab\there", L"\"tab\there\""},
                                         Quoting{L"C:\\dir\\", L"C:\\dir\\"},
                                         Quoting{L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
                                         Quoting{L"say \"hi\"", L"\"say \\\"hi\\\"\""},
                                         Quoting{L"a\\\"b", L"\"a\\\\\\\"b\""},
                                         Quoting{L"a\\\\b c", L"\"a\\\\b c\""}));

// The program is quoted even without spaces ("reg"), while the arguments follow quote_argument.
TEST(CommandLine, QuotesTheProgramAlwaysAndArgumentsWhenNeeded) {
  EXPECT_EQ(win32::command_line(L"C:\\Temp\\TarnStudio_1.0_x64-setup.exe", {L"/S"}),
            L"\"C:\\Temp\\TarnStudio_1.0_x64-setup.exe\" /S");
  EXPECT_EQ(win32::command_line(L"C:\\Users\\a b\\tarn-studio.exe", {}),
            L"\"C:\\Users\\a b\\tarn-studio.exe\"");
  // The expected text shows UNINSTALL_KEY as an HKCU path. Its space forces the quotes.
  EXPECT_EQ(
      win32::command_line(L"reg", {L"query", std::wstring(to_wide(std::string(UNINSTALL_KEY))),
                                   L"/v", L"DisplayVersion"}),
      L"\"reg\" query \"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarn "
      L"Studio\" /v DisplayVersion");
}

// An end-to-end check: the probe parses its command line with its runtime, and args.out is read
// back as NUL-terminated parts, so any quoting mismatch shows as a different list.
TEST(CommandLine, EveryArgumentArrivesAsGiven) {
  TempDir dir;
  const std::vector<std::string> given = {
      "/S",         "",       "two words", "trailing\\",       "with space\\",
      "\"quoted\"", "a\\\"b", "\t",        "\xC3\xA9t\xC3\xA9"};
  // The first two arguments are for the probe. Only the given ones must arrive unchanged.
  std::vector<std::string> args = {"args", dir.file("args.out")};
  args.insert(args.end(), given.begin(), given.end());
  const Result<ExitStatus> ran = run_and_wait(child_probe(), args);
  ASSERT_TRUE(ran.ok()) << ran.error().chain_text();
  ASSERT_EQ(ran->code, 0U);
  EXPECT_EQ(split_nul(read_file(dir.file("args.out"))), given);
}

// ---- Paths and environment ------------------------------------------------------------

struct Join {
  std::string base;
  std::string joined;
};

class PathJoin : public testing::TestWithParam<Join> {};

// Either separator at the end of the base counts, so "C:/Local/" gets no backslash added, and an
// empty base gives the bare name.
TEST_P(PathJoin, InsertsOneBackslashUnlessTheBaseEndsInASeparator) {
  EXPECT_EQ(join_path(GetParam().base, "Tarn Studio"), GetParam().joined);
}

INSTANTIATE_TEST_SUITE_P(Table, PathJoin,
                         testing::Values(Join{"C:\\Users\\a\\AppData\\Local",
                                              "C:\\Users\\a\\AppData\\Local\\Tarn Studio"},
                                         Join{"C:\\Local\\", "C:\\Local\\Tarn Studio"},
                                         Join{"C:/Local/", "C:/Local/Tarn Studio"},
                                         Join{"", "Tarn Studio"}));

// Unset and empty stay distinct. Text with a lone surrogate is absent for get_env, while
// get_env_path keeps it in the ED A0 80 form so the path still names the same folder.
TEST(Environment, TellsUnsetFromEmptyAndRejectsTextThatIsNotUtf16) {
  const wchar_t* name = L"TARN_WIN32_TEST_VARIABLE";
  {
    ScopedEnv unset(name, std::nullopt);
    EXPECT_EQ(get_env("TARN_WIN32_TEST_VARIABLE"), std::nullopt);
    EXPECT_EQ(get_env_path("TARN_WIN32_TEST_VARIABLE"), std::nullopt);
  }
  {
    ScopedEnv empty(name, L"");
    EXPECT_EQ(get_env("TARN_WIN32_TEST_VARIABLE"), std::optional<std::string>(""));
  }
  {
    ScopedEnv text(name, L"https://127.0.0.1/\u00e9\xD83D\xDE00");
    EXPECT_EQ(get_env("TARN_WIN32_TEST_VARIABLE"),
              std::optional<std::string>("https://127.0.0.1/\xC3\xA9\xF0\x9F\x98\x80"));
  }
  {
    ScopedEnv broken(name, L"https://127.0.0.1/\xD800");
    EXPECT_EQ(get_env("TARN_WIN32_TEST_VARIABLE"), std::nullopt) << "not valid Unicode: absent";
    EXPECT_EQ(get_env_path("TARN_WIN32_TEST_VARIABLE"),
              std::optional<std::string>("https://127.0.0.1/\xED\xA0\x80"))
        << "a path keeps the lone surrogate";
  }
}

// install_dir keeps LOCALAPPDATA's surrogate bytes so the path reaches the real folder, and only
// display_path swaps them for the replacement character.
TEST(InstallLocation, KeepsALocalAppDataThatIsNotUnicodeAndShowsItWithAReplacement) {
  ScopedEnv local(L"LOCALAPPDATA", L"C:\\Users\\x\xD800y\\AppData\\Local");
  EXPECT_EQ(install_dir(), "C:\\Users\\x\xED\xA0\x80y\\AppData\\Local\\Tarn Studio");
  EXPECT_EQ(exe_path(), "C:\\Users\\x\xED\xA0\x80y\\AppData\\Local\\Tarn Studio\\tarn-studio.exe");
  EXPECT_EQ(display_path(install_dir()), "C:\\Users\\x\xEF\xBF\xBDy\\AppData\\Local\\Tarn Studio");
}

// Without LOCALAPPDATA the result is relative, so it resolves against the current directory.
TEST(InstallLocation, UnsetLocalAppDataGivesTheRelativeFolder) {
  ScopedEnv local(L"LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(install_dir(), "Tarn Studio");
  EXPECT_EQ(exe_path(), "Tarn Studio\\tarn-studio.exe");
}

TEST(TempDir, IsTheDirectoryTheSystemReportsForTheUser) {
  using GetTempPath2WFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
  // GetTempPath2W is looked up at run time because not every system exports it; GetTempPathW is
  // used otherwise. The cast through void* converts the FARPROC into the function type.
  const auto temp_path2 = reinterpret_cast<GetTempPath2WFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  std::wstring expected(MAX_PATH + 1, L'\0');
  // The return is the length without the NUL, which resize uses to trim the buffer.
  expected.resize(temp_path2 != nullptr ? temp_path2(MAX_PATH + 1, expected.data())
                                        : GetTempPathW(MAX_PATH + 1, expected.data()));
  Result<std::string> temp = temp_dir();
  ASSERT_TRUE(temp.ok()) << temp.error().chain_text();
  EXPECT_EQ(*temp, from_wide(expected));
  EXPECT_EQ(temp->back(), '\\');
}

TEST(TempDir, FollowsTheUsersTmpVariable) {
  TempDir dir;
  ScopedEnv tmp(L"TMP", to_wide(dir.path()));
  Result<std::string> temp = temp_dir();
  ASSERT_TRUE(temp.ok()) << temp.error().chain_text();
  // TMP is set without a trailing backslash. The system reports the folder with one added, so the
  // expected path gains "\\".
  EXPECT_EQ(*temp, dir.path() + "\\");
}

// ---- Files -----------------------------------------------------------------------------

TEST(Files, WriteCreatesOrTruncatesAndRemoveDeletes) {
  TempDir dir;
  const std::string path = dir.file("TarnStudio_1.0_x64-setup.exe");
  ASSERT_TRUE(write_file(path, std::vector<std::uint8_t>(100000, 'a')).ok());
  // The first write of 100000 bytes proves truncation: without it the file would read "new"
  // followed by 99997 'a's.
  ASSERT_TRUE(write_file(path, {'n', 'e', 'w'}).ok());
  EXPECT_EQ(read_file(path), "new") << "an existing file is truncated";
  EXPECT_TRUE(is_regular_file(path));
  remove_file(path);
  EXPECT_FALSE(is_regular_file(path));
  remove_file(path);  // a missing file is no error
}

TEST(Files, APathWithALoneSurrogateNamesTheSameFile) {
  // NTFS stores any UTF-16 name; Wine keeps names as UTF-8 on Linux, which
  // has no form for a lone surrogate.
  if (running_under_wine()) GTEST_SKIP() << "Wine cannot store a name with a lone surrogate";
  TempDir dir;
  // The UTF-8 bytes for x, a lone D800 and y, which write_file must turn back into that same
  // UTF-16 name.
  const std::string path = dir.file("x\xED\xA0\x80y.exe");
  const Status written = write_file(path, {'1'});
  ASSERT_TRUE(written.ok()) << written.error().chain_text();
  EXPECT_TRUE(is_regular_file(path));
  EXPECT_EQ(read_file(path), "1");
  remove_file(path);
  EXPECT_FALSE(is_regular_file(path));
}

TEST(Files, ADirectoryIsNoRegularFile) {
  TempDir dir;
  const std::string folder = dir.file("tarn-studio.exe");
  // A folder named like the executable: is_regular_file must be false for a directory as well as
  // for a missing path.
  ASSERT_TRUE(CreateDirectoryW(to_wide(folder).c_str(), nullptr));
  EXPECT_FALSE(is_regular_file(folder));
  EXPECT_FALSE(is_regular_file(dir.file("missing.exe")));
}

TEST(Files, AWriteIntoAMissingFolderFailsWithTheSystemText) {
  TempDir dir;
  const Status written = write_file(dir.file("missing\\setup.exe"), {'1'});
  ASSERT_FALSE(written.ok());
  // The chain text must be exactly the system text, with no context added.
  EXPECT_EQ(written.error().chain_text(), system_error_text(ERROR_PATH_NOT_FOUND));
}

// ---- Error texts ------------------------------------------------------------------------

TEST(SystemErrorText, IsTheSystemsLineWithoutItsLineBreakThenTheCode) {
  // The system's message with its line break removed, followed by " (os error N)".
  const std::string text = system_error_text(ERROR_FILE_NOT_FOUND);
  // Windows (English) and Wine word it differently.
  EXPECT_TRUE(text == "The system cannot find the file specified. (os error 2)" ||
              text == "File not found. (os error 2)")
      << text;
  // Only the form is checked for these codes, because the wording differs between systems: the
  // suffix comes last, no CR or LF remains anywhere, and the character before the suffix is not a
  // space, so trailing blanks were trimmed.
  for (const int code : {5, 87, 193}) {
    const std::string other = system_error_text(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    ASSERT_GT(other.size(), suffix.size());
    EXPECT_EQ(other.substr(other.size() - suffix.size()), suffix);
    EXPECT_EQ(other.find_first_of("\r\n"), std::string::npos) << other;
    EXPECT_NE(other[other.size() - suffix.size() - 1], ' ') << other;
  }
}

TEST(SystemErrorText, ACodeWithoutTextStillNamesTheCode) {
  // A code chosen to have no message text. The suffix still carries it in decimal: 0x2EEEEEEE is
  // 787410670.
  const std::string text = system_error_text(0x2EEEEEEE);
  EXPECT_EQ(text.substr(text.size() - std::string(" (os error 787410670)").size()),
            " (os error 787410670)");
}

// ---- Processes ----------------------------------------------------------------------------

struct Ending {
  std::uint32_t code;
  const char* text;
};

class ExitCode : public testing::TestWithParam<Ending> {};

TEST_P(ExitCode, IsReadAfterTheWaitAndShownAsTheCoreWords) {
  Result<ExitStatus> ran = run_and_wait(child_probe(), {"exit", std::to_string(GetParam().code)});
  ASSERT_TRUE(ran.ok()) << ran.error().chain_text();
  EXPECT_EQ(ran->code, GetParam().code);
  EXPECT_EQ(exit_status_text(*ran), GetParam().text);
}

// Codes up to 2147483647 print in decimal. From 0x80000000 up they print in hex with lowercase
// digits, so 0xC0000005 shows as 0xc0000005.
INSTANTIATE_TEST_SUITE_P(Table, ExitCode,
                         testing::Values(Ending{0, "exit code: 0"}, Ending{2, "exit code: 2"},
                                         Ending{2147483647, "exit code: 2147483647"},
                                         Ending{0x80000000, "exit code: 0x80000000"},
                                         Ending{0xC0000005, "exit code: 0xc0000005"}));

// run_and_wait and start_detached must both report a missing program as exactly the system text
// for ERROR_FILE_NOT_FOUND.
TEST(Processes, AMissingProgramFailsWithTheSystemTextForCode2) {
  TempDir dir;
  const Result<ExitStatus> ran = run_and_wait(dir.file("TarnStudio_1.0_x64-setup.exe"), {"/S"});
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().chain_text(), system_error_text(ERROR_FILE_NOT_FOUND));
  const Status started = start_detached(dir.file("tarn-studio.exe"));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().chain_text(), system_error_text(ERROR_FILE_NOT_FOUND));
}

TEST(Processes, InheritEnvironmentAndWorkingDirectory) {
  TempDir dir;
  ScopedEnv variable(L"TARN_WIN32_TEST_INHERITED", L"value \u00e9");
  Result<ExitStatus> ran =
      run_and_wait(child_probe(), {"report", dir.file("report.out"), "TARN_WIN32_TEST_INHERITED"});
  ASSERT_TRUE(ran.ok()) << ran.error().chain_text();
  std::wstring cwd(32768, L'\0');
  cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
  // report.out holds the working directory and then the value, separated by a NUL. The appended
  // NUL lets split_nul keep the last part, and é checks the conversion on both sides.
  EXPECT_EQ(split_nul(read_file(dir.file("report.out")) + '\0'),
            (std::vector<std::string>{from_wide(cwd), "value \xC3\xA9"}));
}

TEST(Processes, ADetachedProgramGetsItsQuotedPathAsCommandLine) {
  TempDir dir;
  const std::string copy = dir.file("tarn-studio.exe");
  ASSERT_TRUE(CopyFileW(to_wide(child_probe()).c_str(), to_wide(copy).c_str(), FALSE));
  // With no arguments, the copy's command line must be exactly its quoted path.
  const Status started = start_detached(copy);
  ASSERT_TRUE(started.ok()) << started.error().chain_text();
  // Nobody waits for it, so look for its report, for a bounded time.
  const std::string report = dir.file("started.txt");
  // A 30-second bound polled every 50 ms. On timeout the final EXPECT sees "<missing>" and fails
  // instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (read_file(report) == "<missing>" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(read_file(report), "\"" + copy + "\"");
}

// ---- The registry tool ------------------------------------------------------------------------

TEST(ToolCapture, DrainsBothPipesTogetherAndGivesStandardOutput) {
  // 1 MiB on standard error first: far more than a pipe buffer holds.
  const std::optional<std::string> output = run_tool_capture("child-probe", {"flood", "1048576"});
  // If only standard output were read, the child would block once the standard error pipe filled,
  // and its standard output would never end.
  ASSERT_TRUE(output.has_value());
  // All 1048576 bytes come from standard output, each one an 'o'.
  EXPECT_EQ(output->size(), 1048576U);
  EXPECT_EQ(output->find_first_not_of('o'), std::string::npos);
}

TEST(ToolCapture, StandardInputIsTheNullDevice) {
  EXPECT_EQ(run_tool_capture("child-probe", {"stdin"}), std::optional<std::string>("stdin 0"));
}

TEST(ToolCapture, AToolThatIsNowhereGivesNothing) {
  // A tool found nowhere gives nullopt rather than an error.
  EXPECT_EQ(run_tool_capture("tarn-no-such-tool", {}), std::nullopt);
}

TEST(ToolSearch, FindsRegInTheSystemDirectory) {
  std::wstring system(MAX_PATH, L'\0');
  system.resize(GetSystemDirectoryW(system.data(), MAX_PATH));
  const std::optional<std::wstring> found = win32::find_tool(L"reg");
  ASSERT_TRUE(found.has_value());
  // Compared ordinally with case ignored, since the system directory's letter case may differ.
  EXPECT_EQ(CompareStringOrdinal(found->c_str(), -1, (system + L"\\reg.exe").c_str(), -1, TRUE),
            CSTR_EQUAL);
}

TEST(ToolSearch, LooksInThisProgramsDirectoryBeforeThePath) {
  TempDir dir;
  const std::string copy = dir.file("child-probe.exe");
  ASSERT_TRUE(CopyFileW(to_wide(child_probe()).c_str(), to_wide(copy).c_str(), FALSE));
  // PATH holds only the folder with a second copy, yet the copy beside this program is found: its
  // own directory is searched first.
  ScopedEnv path(L"PATH", to_wide(dir.path()));
  EXPECT_EQ(win32::find_tool(L"child-probe"), std::optional<std::wstring>(to_wide(child_probe())));
}

TEST(ToolSearch, SearchesAbsolutePathEntriesButNeverTheCurrentDirectory) {
  TempDir dir;
  const std::string planted = dir.file("planted.exe");
  ASSERT_TRUE(CopyFileW(to_wide(child_probe()).c_str(), to_wide(planted).c_str(), FALSE));
  std::wstring old_cwd(32768, L'\0');
  old_cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(old_cwd.size()), old_cwd.data()));
  ASSERT_TRUE(SetCurrentDirectoryW(to_wide(dir.path()).c_str()));
  {
    // ".", the empty entry and the relative "planted" are all skipped, although the current
    // directory holds planted.exe.
    ScopedEnv relative(L"PATH", L".;;planted");
    EXPECT_EQ(win32::find_tool(L"planted"), std::nullopt) << "found in the current directory";
    EXPECT_EQ(run_tool_capture("planted", {"query"}), std::nullopt);
  }
  {
    // A folder that does not exist, then a quoted absolute folder. The quotes are stripped and the
    // search goes on past the missing one.
    ScopedEnv absolute(L"PATH", L"C:\\nowhere;\"" + to_wide(dir.path()) + L"\"");
    EXPECT_EQ(win32::find_tool(L"planted"), std::optional<std::wstring>(to_wide(planted)));
  }
  // Restored by hand because nothing guards it. The ScopedEnv scopes have already restored PATH.
  SetCurrentDirectoryW(old_cwd.c_str());
}

}  // namespace
}  // namespace tarn::platform
