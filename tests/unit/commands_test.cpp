// The page's command surface, driven through tarn-ipc exactly as a window
// would drive it: names, argument rules, answers and error renderings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/commands.h"
#include "core/error.h"
#include "support/process.h"

namespace tarn {
namespace {

using test::run_tarn_ipc;

// One malformed install call and the exact single answer line tarn-ipc must print for it; name
// becomes the test's name suffix.
struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;  // tarn-ipc arguments after the command name
  std::string expected;           // the whole answer line
};

class InstallArguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(InstallArguments, AreRejectedBeforeAnythingRuns) {
  std::vector<std::string> argv{"install"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  // Nothing may be fetched: point the manifest at a closed port to be sure.
  const auto result =
      run_tarn_ipc(argv, {{"TARN_STUDIO_INSTALLER_MANIFEST", "http://127.0.0.1:1/"}});
  EXPECT_EQ(result.out, GetParam().expected + "\n") << "no event may precede the answer";
  // Exit code 1 is an error answer from the command; code 2 is kept for misuse of tarn-ipc itself,
  // as RefusesMalformedUse checks.
  EXPECT_EQ(result.exit_code, 1);
}

// The missing-key text is identical whether the object is empty, absent, or has only "Launch", so
// keys are matched with their letter case. Type errors quote the offending value, with escapes
// doubled inside the answer string. A float is printed in its shortest form, so 1e3 shows as 1000.
// A --raw payload is a bytes payload and is refused for a command that expects keyed values.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallArguments,
    testing::Values(
        ArgumentCase{
            "Missing",
            {"{}"},
            R"(error "invalid args `launch` for command `install`: command install missing required key launch")"},
        ArgumentCase{
            "NoArgumentObjectAtAll",
            {},
            R"(error "invalid args `launch` for command `install`: command install missing required key launch")"},
        ArgumentCase{
            "OtherKeysOnly",
            {R"({"Launch":true})"},
            R"(error "invalid args `launch` for command `install`: command install missing required key launch")"},
        ArgumentCase{
            "String",
            {R"({"launch":"yes"})"},
            R"(error "invalid args `launch` for command `install`: invalid type: string \"yes\", expected a boolean")"},
        ArgumentCase{
            "StringWithQuotes",
            {R"({"launch":"a\"b\\c"})"},
            R"(error "invalid args `launch` for command `install`: invalid type: string \"a\\\"b\\\\c\", expected a boolean")"},
        ArgumentCase{
            "Integer",
            {R"({"launch":1})"},
            R"(error "invalid args `launch` for command `install`: invalid type: integer `1`, expected a boolean")"},
        ArgumentCase{
            "NegativeInteger",
            {R"({"launch":-7})"},
            R"(error "invalid args `launch` for command `install`: invalid type: integer `-7`, expected a boolean")"},
        ArgumentCase{
            "Float",
            {R"({"launch":1.5})"},
            R"(error "invalid args `launch` for command `install`: invalid type: floating point `1.5`, expected a boolean")"},
        ArgumentCase{
            "WholeFloat",
            {R"({"launch":1e3})"},
            R"(error "invalid args `launch` for command `install`: invalid type: floating point `1000`, expected a boolean")"},
        ArgumentCase{
            "Null",
            {R"({"launch":null})"},
            R"(error "invalid args `launch` for command `install`: invalid type: null, expected a boolean")"},
        ArgumentCase{
            "Sequence",
            {R"({"launch":[true]})"},
            R"(error "invalid args `launch` for command `install`: invalid type: sequence, expected a boolean")"},
        ArgumentCase{
            "Map",
            {R"({"launch":{"value":true}})"},
            R"(error "invalid args `launch` for command `install`: invalid type: map, expected a boolean")"},
        ArgumentCase{
            "RawBytes",
            {"--raw", "launch=true"},
            R"(error "invalid args `launch` for command `install`: command install expected a value for key launch but the IPC call used a bytes payload")"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Wrong letter case, a hyphen, a trailing space, a plausible but unknown name and the empty name
// all fail lookup. The name is echoed exactly as given.
TEST(CommandNames, AreMatchedExactly) {
  for (const char* name : {"Install", "release-info", "open_app ", "launch_app", ""}) {
    const auto result = run_tarn_ipc({name});
    EXPECT_EQ(result.out, "error \"Command " + std::string(name) + " not found\"\n");
    EXPECT_EQ(result.exit_code, 1);
  }
}

// No command, unparsable JSON, an unrecognised option and too many arguments all give exit code 2,
// an empty stdout and a usage line on stderr. In these cases no answer line is ever printed.
TEST(TarnIpc, RefusesMalformedUse) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"install", "{not json"},
                                             {"install", "--bytes", "x"},
                                             {"install", "{}", "{}", "{}"}}) {
    const auto result = run_tarn_ipc(args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("usage: tarn-ipc"), std::string::npos);
  }
}

// The manifest points at a closed port, so every call fails at the fetch. Whatever the arguments
// are, even a JSON array, they are not checked. The answer carries only the outer text, without
// the underlying cause.
TEST(ReleaseInfo, IgnoresItsArgumentsAndAnswersTheOuterTextOnly) {
  for (const char* args : {"{}", R"({"launch":"yes","x":[1]})", "[]"}) {
    const auto result = run_tarn_ipc(
        {"release_info", args}, {{"TARN_STUDIO_INSTALLER_MANIFEST", "http://127.0.0.1:1/m.json"}});
    EXPECT_EQ(result.out, "error \"cannot reach http://127.0.0.1:1/m.json\"\n") << args;
    EXPECT_EQ(result.exit_code, 1);
  }
}

TEST(ReleaseInfo, AnEmptyManifestLocationCannotBeReached) {
  // An empty location still reaches the fetch step, leaving the URL part of the message empty.
  const auto result = run_tarn_ipc({"release_info"}, {{"TARN_STUDIO_INSTALLER_MANIFEST", ""}});
  EXPECT_EQ(result.out, "error \"cannot reach \"\n");
}

TEST(OpenApp, AnswersTheSystemErrorWhenTheProductIsMissing) {
  test::TempDir dir;
  // LOCALAPPDATA is an empty directory, so the product path does not exist; the OS error text and
  // its number pass through unchanged.
  const auto result = run_tarn_ipc({"open_app"}, {{"LOCALAPPDATA", dir.path()}});
  EXPECT_EQ(result.out, "error \"No such file or directory (os error 2)\"\n");
  EXPECT_EQ(result.exit_code, 1);
}

TEST(OpenApp, StartsTheProductWithoutArgumentsAndDoesNotWaitForIt) {
  test::TempDir dir;
  // The script writes the marker under a temporary name and renames it, so the poll below never
  // reads a half-written file. It first sends its own output to /dev/null, because run_process
  // waits for its pipes to close and the lingering sleep would otherwise hold them open.
  const std::string marker = dir.file("started");
  // The product records its arguments and working directory, then lingers.
  test::write_text_file(dir.file("appdata/Tarn Studio/tarn-studio.exe"),
                        "#!/bin/sh\nexec >/dev/null 2>&1\necho \"$#:$(pwd)\" > '" + marker +
                            ".tmp'\nmv '" + marker + ".tmp' '" + marker + "'\nsleep 5\n",
                        /*executable=*/true);
  const auto started_at = std::chrono::steady_clock::now();
  const auto result = run_tarn_ipc({"open_app"}, {{"LOCALAPPDATA", dir.file("appdata")}});
  EXPECT_EQ(result.out, "ok null\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started_at, std::chrono::seconds(20))
      << "open_app must not wait for the product";
  // Polls for up to 100 × 50 ms = 5 s, since the product runs on its own after tarn-ipc has
  // answered.
  for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // "0:" shows the product got no arguments, and the directory shows it kept the working directory
  // the test process passed down through tarn-ipc.
  EXPECT_EQ(test::read_text_file(marker), "0:" + std::filesystem::current_path().string() + "\n");
}

TEST(ChainedError, RendersOuterAndChainTexts) {
  // Each context call wraps the error, so the last one added is the outer text. chain_text joins
  // from outermost to innermost with ": ", and a lone error's chain is just its own text.
  const ChainedError error = ChainedError("connection reset")
                                 .context("error decoding response body")
                                 .context("download interrupted");
  EXPECT_EQ(error.outer_text(), "download interrupted");
  EXPECT_EQ(error.chain_text(),
            "download interrupted: error decoding response body: connection reset");
  EXPECT_EQ(ChainedError("alone").chain_text(), "alone");
}

}  // namespace
}  // namespace tarn
