// The two network commands end to end, through tarn-ipc as a window would
// drive them: a real release (manifest, setup program, minisign signature made
// by the minisign tool with the test key) served on 127.0.0.1, a stand-in
// `reg` on PATH, and LOCALAPPDATA and TMPDIR in a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/loopback_server.h"
#include "support/process.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using test::read_text_file;
using test::write_text_file;

// tarn-ipc's output split into its event payloads and its answer line.
struct Transcript {
  std::vector<nlohmann::json> events;  // payloads of install://progress, in order
  // Every other line; transcript_of fails the test if more than one appears.
  std::string answer;                  // the final line
  int exit_code = -1;
};

// Lines starting with the progress prefix are parsed as event payloads, and any other line is
// taken as the answer. A second non-event line fails the test, so the answer must be the last and
// only such line.
Transcript transcript_of(const test::ProcessResult& result) {
  Transcript transcript;
  transcript.exit_code = result.exit_code;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    const std::string prefix = "event install://progress ";
    // rfind with position 0 can only match at the start, so this is a starts-with test.
    if (line.rfind(prefix, 0) == 0) {
      transcript.events.push_back(nlohmann::json::parse(line.substr(prefix.size())));
    } else {
      EXPECT_TRUE(transcript.answer.empty()) << "a line after the answer: " << line;
      transcript.answer = line;
    }
  }
  return transcript;
}

// The stages of a transcript, runs of "download" folded into one.
std::vector<std::string> stages(const Transcript& transcript) {
  std::vector<std::string> names;
  for (const auto& event : transcript.events) {
    // Only adjacent repeats fold: manifest, download, download, verify gives manifest, download,
    // verify, while a stage seen again later would be listed twice.
    const std::string stage = event["stage"];
    if (names.empty() || names.back() != stage) names.push_back(stage);
  }
  return names;
}

// A route with only a status set: an empty body sent with a Content-Length of 0.
test::Route status_route(int status) {
  test::Route route;
  route.status = status;
  return route;
}

std::string base64_of_file(const std::string& path) {
  // -w0 gives one unwrapped line; if base64 fails the result is an empty string rather than an
  // error.
  return test::run_process({"base64", "-w0", path}).out;
}

// Signs `file` with a minisign secret key; returns the signature file's base64.
std::string sign(const std::string& file, const std::string& secret_key,
                 const std::vector<std::string>& extra = {}) {
  // -x puts the signature beside the signed file; `extra` is appended after these options.
  std::vector<std::string> argv{"minisign", "-S", "-s", secret_key,
                                "-m",       file, "-x", file + ".minisig"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  const auto signed_ = test::run_process(argv);
  // A signing failure is recorded, but the caller still receives whatever the signature file
  // holds.
  EXPECT_EQ(signed_.exit_code, 0) << signed_.err;
  return base64_of_file(file + ".minisig");
}

// Members are built in declaration order. Proxy variables are therefore cleared before the scratch
// folder, the server or any child exists, and they are restored only after all of those are gone.
class EndToEnd : public testing::Test {
 protected:
  // The setup program: records its arguments, then runs `body`.
  void publish_setup(const std::string& body, const std::string& version = "1.4.2") {
    // The script appends "$#:$*" to setup.log, so each run adds one line with its argument count
    // and arguments.
    const std::string setup = dir_.file("www/setup.exe");
    write_text_file(
        setup, "#!/bin/sh\necho \"$#:$*\" >> '" + dir_.file("setup.log") + "'\n" + body + "\n");
    // The signature covers exactly the bytes written now; anything appended later breaks it, as
    // the "altered after signing" case relies on.
    signature_ = sign(setup, std::string(TARN_TEST_KEY_DIR) + "/release.key");
    server_.serve_file("/setup.exe", setup);
    publish_manifest(version, R"("Faster start.\nFewer bugs.")");
  }

  void publish_manifest(const std::string& version, const std::string& notes_json) {
    // Only windows-x86_64 is published, with whatever signature sign last produced, so
    // publish_setup must run first for a valid one.
    nlohmann::json platforms = {
        {"windows-x86_64", {{"url", server_.url("/setup.exe")}, {"signature", signature_}}}};
    // version is quoted and escaped by the JSON library, while notes_json is spliced in raw so
    // callers can pass null or any other JSON value.
    const std::string document = R"({"version":)" + nlohmann::json(version).dump() +
                                 R"(,"notes":)" + notes_json + R"(,"platforms":)" +
                                 platforms.dump() + "}";
    server_.serve_manifest("/latest.json", document);
  }

  std::string installs_product() const {
    // Shell text for the setup script. It creates the product as an executable script that touches
    // product-started when run, so a test can see both the install and any launch.
    return "mkdir -p \"$LOCALAPPDATA/Tarn Studio\" && printf '#!/bin/sh\\ntouch \"%s\"\\n' '" +
           dir_.file("product-started") +
           "' > \"$LOCALAPPDATA/Tarn Studio/tarn-studio.exe\" && chmod +x \"$LOCALAPPDATA/Tarn "
           "Studio/tarn-studio.exe\"";
  }

  // A `reg` that reports `version` as DisplayVersion, or the missing-key complaint.
  void register_version(const std::optional<std::string>& version) {
    // The first form mimics one value line of a registry query, CRLF included; the second mimics a
    // missing key with exit status 1.
    write_text_file(
        dir_.file("bin/reg"),
        version ? "#!/bin/sh\nprintf '    DisplayVersion    REG_SZ    " + *version + "\\r\\n'\n"
                : "#!/bin/sh\necho 'ERROR: unable to find the key' >&2\nexit 1\n",
        /*executable=*/true);
  }

  Transcript ipc(const std::vector<std::string>& args,
                 const std::optional<std::string>& manifest_url = std::nullopt) {
    // TMPDIR must exist before tarn-ipc runs, and an empty tmp afterwards is what shows that
    // cleanup happened.
    fs::create_directories(dir_.file("tmp"));
    // bin comes first on PATH, so the fake reg shadows any system one.
    const test::EnvChanges env{
        {"TARN_STUDIO_INSTALLER_MANIFEST", manifest_url.value_or(server_.url("/latest.json"))},
        {"LOCALAPPDATA", dir_.file("appdata")},
        {"TMPDIR", dir_.file("tmp")},
        {"PATH", dir_.file("bin") + ":/usr/bin:/bin"}};
    return transcript_of(test::run_tarn_ipc(args, env));
  }

  std::string product() const { return dir_.file("appdata/Tarn Studio/tarn-studio.exe"); }

  test::ProxyEnvCleared no_proxies_;  // tarn-ipc inherits the test's environment
  test::TempDir dir_;
  test::LoopbackServer server_;
  std::string signature_;
};

TEST_F(EndToEnd, ReleaseInfoAnswersTheWholeRecordInItsFieldOrder) {
  publish_setup(installs_product());
  register_version(std::nullopt);
  const Transcript result = ipc({"release_info"});
  // With no registered version and no product, installed is null; the exact text pins both the key
  // order and the escaping of the notes.
  EXPECT_EQ(result.answer, R"(ok {"version":"1.4.2","notes":"Faster start.\nFewer bugs.",)"
                           R"("installed":null,"install_dir":")" +
                               dir_.file("appdata/Tarn Studio") +
                               R"(","platform":"windows-x86_64"})");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(result.events.empty());
}

TEST_F(EndToEnd, ReleaseInfoReportsNotesAndInstalledState) {
  publish_setup(installs_product());
  struct Case {
    const char* notes_json;
    std::optional<std::string> registered;
    bool product_present;
    nlohmann::json notes, installed;
  };
  // installed is the registered version whenever reg answers, even without the product file; it is
  // the string "installed" when only the file exists, and null when neither does.
  const Case cases[] = {
      {"null", std::nullopt, false, nullptr, nullptr},
      {R"("")", std::nullopt, false, "", nullptr},
      {"null", "1.4.2", false, nullptr, "1.4.2"},
      {"null", "1.3.0", true, nullptr, "1.3.0"},
      {"null", std::nullopt, true, nullptr, "installed"},
  };
  for (const Case& c : cases) {
    publish_manifest("1.4.2", c.notes_json);
    register_version(c.registered);
    // Each case starts without a product, and creates one only when it asks for it.
    fs::remove_all(dir_.file("appdata"));
    if (c.product_present) write_text_file(product(), "x");
    const Transcript result = ipc({"release_info"});
    ASSERT_EQ(result.answer.rfind("ok ", 0), 0u) << result.answer;
    // The JSON starts after the three characters "ok ".
    const auto info = nlohmann::json::parse(result.answer.substr(3));
    EXPECT_EQ(info["notes"], c.notes) << c.notes_json;
    EXPECT_EQ(info["installed"], c.installed) << c.registered.value_or("(none)");
  }
}

TEST_F(EndToEnd, ReleaseInfoFailuresAnswerTheirOuterText) {
  register_version(std::nullopt);
  const std::string manifest_url = server_.url("/latest.json");
  struct Case {
    test::Route route;
    std::string expected;
  };
  test::Route gone;
  gone.status = 410;
  test::Route broken;
  broken.status = 503;
  broken.reason = "Down For Maintenance";
  const auto document = [](const std::string& body) {
    test::Route route;
    route.body = body;
    return route;
  };
  // A 404 has its own message; other statuses quote the code with the server's reason phrase,
  // custom phrases included. A non-JSON body is an invalid manifest, and platform keys must match
  // with their letter case.
  const Case cases[] = {
      {status_route(404), "No release has been published yet."},
      {gone, "HTTP status client error (410 Gone) for url (" + manifest_url + ")"},
      {broken,
       "HTTP status server error (503 Down For Maintenance) for url (" + manifest_url + ")"},
      {document("<html>Not here</html>"), "invalid release manifest"},
      {document(R"({"version":"2.0","platforms":{}})"),
       "Version 2.0 has no build for this system (windows-x86_64)."},
      {document(R"({"version":"2.0","platforms":{"Windows-x86_64":{"url":"","signature":""}}})"),
       "Version 2.0 has no build for this system (windows-x86_64)."},
  };
  for (const Case& c : cases) {
    server_.route("/latest.json", c.route);
    const Transcript result = ipc({"release_info"});
    EXPECT_EQ(result.answer, "error " + nlohmann::json(c.expected).dump());
    EXPECT_EQ(result.exit_code, 1);
  }
  server_.route(
      "/latest.json",
      document(R"({"version":"2.0","platforms":{"windows-x86_64":{"url":"","signature":""}}})"));
  EXPECT_EQ(ipc({"release_info"}).exit_code, 0) << "an empty entry is still a build";
}

TEST_F(EndToEnd, InstallRunsEveryStageInOrderAndAnswersNull) {
  publish_setup(installs_product());
  const Transcript result = ipc({"install", R"({"launch":false})"});
  EXPECT_EQ(result.answer, "ok null");
  EXPECT_EQ(stages(result),
            (std::vector<std::string>{"manifest", "download", "verify", "install", "done"}));

  // Download events must carry the file size as total and strictly rising done values ending at
  // that size; every other stage reports zeros.
  const auto size = fs::file_size(dir_.file("www/setup.exe"));
  std::uint64_t previous = 0;
  for (const auto& event : result.events) {
    if (event["stage"] != "download") {
      EXPECT_EQ(event["done"], 0);
      EXPECT_EQ(event["total"], 0);
      continue;
    }
    EXPECT_EQ(event["total"], size);
    EXPECT_GT(event["done"].get<std::uint64_t>(), previous);
    previous = event["done"];
  }
  EXPECT_EQ(previous, size);

  // Setup ran exactly once, with the single argument /S.
  EXPECT_EQ(read_text_file(dir_.file("setup.log")), "1:/S\n");
  EXPECT_TRUE(fs::is_regular_file(product()));
  EXPECT_TRUE(fs::is_empty(dir_.file("tmp"))) << "the setup program is removed after its run";
  EXPECT_FALSE(fs::exists(dir_.file("product-started"))) << "launch was not asked for";
}

TEST_F(EndToEnd, InstallWithLaunchStartsTheProductAfterDone) {
  publish_setup(installs_product());
  const Transcript result = ipc({"install", R"({"launch":true})"});
  EXPECT_EQ(result.answer, "ok null");
  EXPECT_EQ(stages(result).back(), "done");
  // Polls for up to 5 s, since the launched product runs on its own.
  for (int i = 0; i < 100 && !fs::exists(dir_.file("product-started")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(fs::exists(dir_.file("product-started")));
}

TEST_F(EndToEnd, InstallWithLaunchReportsAProductThatCannotStart) {
  // The product file exists but is not executable.
  publish_setup(
      "mkdir -p \"$LOCALAPPDATA/Tarn Studio\" && echo x > \"$LOCALAPPDATA/Tarn "
      "Studio/tarn-studio.exe\"");
  // Launch is attempted only after done, so a product that cannot start turns a finished install
  // into an error answer.
  const Transcript result = ipc({"install", R"({"launch":true})"});
  EXPECT_EQ(stages(result).back(), "done");
  EXPECT_EQ(result.answer, R"x(error "Permission denied (os error 13)")x");
}

// Each failure: the whole chain text, and the last stage the page saw.
TEST_F(EndToEnd, InstallFailuresAnswerTheirChainTextAfterTheStageThatFailed) {
  // A second key pair made with -W, so no password is needed to sign with it.
  test::TempDir other_key;
  ASSERT_EQ(test::run_process({"minisign", "-G", "-W", "-p", other_key.file("k.pub"), "-s",
                               other_key.file("k.key")})
                .exit_code,
            0);
  const std::string setup_url = server_.url("/setup.exe");
  const std::string not_official =
      "Signature check failed: the download is not an official Tarn Studio build.";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
    std::string last_stage;
  };
  // Each case changes one thing after a good release is published. A missing setup file fails
  // before any download event, so the last stage seen is still manifest.
  const Case cases[] = {
      {"no release", [&] { server_.route("/latest.json", status_route(404)); },
       "No release has been published yet.", "manifest"},
      {"no build",
       [&] { server_.serve_manifest("/latest.json", R"({"version":"1","platforms":{}})"); },
       "no build for windows-x86_64", "manifest"},
      {"setup missing on the server", [&] { server_.route("/setup.exe", status_route(404)); },
       "HTTP status client error (404 Not Found) for url (" + setup_url + ")", "manifest"},
      {"signed by another key",
       [&] {
         signature_ = sign(dir_.file("www/setup.exe"), other_key.file("k.key"));
         publish_manifest("1.4.2", "null");
       },
       not_official, "verify"},
      {"altered after signing",
       [&] { std::ofstream(dir_.file("www/setup.exe"), std::ios::app) << "# one more line\n"; },
       not_official, "verify"},
      {"setup fails", [&] { publish_setup("exit 2"); },
       "Setup exited with exit code: 2. Close Tarn Studio if it is running and retry.", "install"},
      {"setup leaves no product", [&] { publish_setup("exit 0"); },
       "Setup finished but " + product() + " is missing", "install"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Republishing first means a route or signature changed by an earlier case never carries over
    // into the next one.
    publish_setup(installs_product());
    c.arrange();
    // Each case starts without a product, so "setup leaves no product" really finds nothing.
    fs::remove_all(dir_.file("appdata"));
    const Transcript result = ipc({"install", R"({"launch":false})"});
    EXPECT_EQ(result.answer, "error " + nlohmann::json(c.expected).dump());
    EXPECT_EQ(result.exit_code, 1);
    ASSERT_FALSE(result.events.empty());
    EXPECT_EQ(result.events.back()["stage"], c.last_stage);
    // This holds on every failure path, not just after a successful setup run.
    EXPECT_TRUE(fs::is_empty(dir_.file("tmp"))) << "nothing may be left in the temporary folder";
  }
}

TEST_F(EndToEnd, InstallChainsTheCausesOfANetworkFailure) {
  // Nothing listens on this port, so connecting fails; only the prefix is checked because the OS's
  // own cause text follows it.
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(test::refused_port()) + "/x";
  Transcript result = ipc({"install", R"({"launch":false})"}, unreachable);
  const std::string cannot_reach = "error \"cannot reach " + unreachable +
                                   ": error sending request for url (" + unreachable + "): ";
  EXPECT_EQ(result.answer.rfind(cannot_reach, 0), 0u) << result.answer;
  EXPECT_EQ(stages(result), std::vector<std::string>{"manifest"});

  // A truncated JSON document served with status 200, so the failure comes from decoding the body.
  server_.serve_manifest("/latest.json", "{\"version\":");
  result = ipc({"install", R"({"launch":false})"});
  EXPECT_EQ(
      result.answer.rfind(R"(error "invalid release manifest: error decoding response body: )", 0),
      0u)
      << result.answer;

  publish_setup(installs_product());
  test::Route reset;
  reset.body_file = dir_.file("www/setup.exe");
  // Sends 10 bytes of the body and then resets the connection, so the failure happens mid-download
  // after at least one download event.
  reset.stop_after = 10;
  reset.reset = true;
  server_.route("/setup.exe", reset);
  result = ipc({"install", R"({"launch":false})"});
  EXPECT_EQ(
      result.answer.rfind(R"(error "download interrupted: error decoding response body: )", 0), 0u)
      << result.answer;
  EXPECT_EQ(result.events.back()["stage"], "download");
}

}  // namespace
}  // namespace tarn
