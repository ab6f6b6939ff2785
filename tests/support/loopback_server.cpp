/*
 * Starts and drives helper servers for network tests on the loopback address: a Python HTTP(S)
 * server controlled over pipes, a tinyproxy forward proxy run from a temporary directory, and a
 * bare listening socket. Every TLS server takes its certificates from one test PKI, which openssl
 * builds on first use and which then lasts for the whole process. Children are forked with a
 * parent-death signal, and destructors reap them with bounded waits. A LoopbackServer first reads
 * the server's "ready PORT" line in its constructor. After that, each route or requests call
 * writes one JSON command line and reads exactly one reply line.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/http_client_testing.h"
#include "process.h"

namespace tarn::test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The start bound applies only to the first read, when no command is sent. Every later command
// reply gets the longer bound.
constexpr auto kStartTimeout = 20s;
constexpr auto kReplyTimeout = 30s;

// Writes two lowercase hex digits per byte, high nibble first, so byte 0xA7 becomes "a7". Reasons
// and bodies cross the JSON protocol this way, so any bytes survive it.
std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

// The full path of a program found on PATH, looked up before fork().
std::string find_program(const std::string& name) {
  // Without PATH it falls back to /usr/bin:/bin. Directories are tried left to right, and the
  // first executable candidate wins.
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string candidate = std::string(dirs.substr(0, colon)) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // The last entry has no colon, so once it has been tried the loop ends and the function
    // throws.
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  throw std::runtime_error(name + " not found on PATH");
}

// Starts a program whose death signal is tied to this process: when the test
// process ends, however it ends, the kernel kills the child. stdin_fd and
// stdout_fd become the child's standard input and output when not -1.
pid_t spawn_child(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd) {
  // The pointers refer into argv's strings, so argv must outlive execv. The const_cast exists only
  // to match execv's parameter type.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The parent's pid is read before fork so the child can tell whether the parent died before the
  // death signal was armed.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent was already gone, the death signal would never fire, so the child quits
    // instead of running unsupervised.
    if (::getppid() != parent) ::_exit(127);
    // The pipes were made with O_CLOEXEC, but descriptors created by dup2 don't carry that flag.
    // Stdin and stdout therefore survive exec while the original pipe ends close.
    if (stdin_fd >= 0) ::dup2(stdin_fd, 0);
    if (stdout_fd >= 0) ::dup2(stdout_fd, 1);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Waits a bounded time for a child to end, then kills it.
void reap(pid_t pid, int signal_first) {
  // A pid of -1, as left by a failed proxy start, is ignored.
  if (pid <= 0) return;
  if (signal_first != 0) ::kill(pid, signal_first);
  // Polls 100 times at 50 ms intervals, about 5 seconds in all, before the SIGKILL and a blocking
  // wait.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// A loopback port that was free a moment ago.
std::uint16_t free_port() {
  // Binding to port 0 lets the kernel pick a port, and getsockname reads it back. The socket is
  // closed before returning, so any process may take the port afterwards.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// Makes one blocking connect. It returns true only if something is listening on the port at that
// moment.
bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected =
      fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

void run_openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessResult result = run_process(argv);
  if (result.exit_code != 0) throw std::runtime_error("openssl failed: " + result.err);
}

// Builds a CA, a server certificate signed by that CA, and an unrelated self-signed certificate,
// each with a fresh unencrypted P-256 key (-nodes) and valid for 3 days.
TestPki make_pki(const std::string& dir) {
  TestPki pki;
  pki.ca_pem = dir + "/ca.pem";
  pki.server_cert = dir + "/server.pem";
  pki.server_key = dir + "/server.key";
  pki.self_signed_cert = dir + "/self-signed.pem";
  pki.self_signed_key = dir + "/self-signed.key";
  const std::vector<std::string> ec_key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                        "-nodes"};
  // Inserts the key options at index 2, right after "req -x509" or "req -new", where openssl req
  // expects its options.
  const auto with_key = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 2, ec_key.begin(), ec_key.end());
    return args;
  };
  run_openssl(
      with_key({"req", "-x509", "-keyout", dir + "/ca.key", "-out", pki.ca_pem, "-days", "3",
                "-subj", "/CN=Tarn Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
  run_openssl(with_key({"req", "-new", "-keyout", pki.server_key, "-out", dir + "/server.csr",
                        "-subj", "/CN=127.0.0.1"}));
  // The IP subjectAltName lets clients match the certificate against URLs whose host is 127.0.0.1.
  // CA:FALSE and serverAuth mark it as a leaf server certificate.
  write_text_file(dir + "/server.ext",
                  "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
  run_openssl({"x509", "-req", "-in", dir + "/server.csr", "-CA", pki.ca_pem, "-CAkey",
               dir + "/ca.key", "-CAcreateserial", "-out", pki.server_cert, "-days", "3",
               "-extfile", dir + "/server.ext"});
  run_openssl(
      with_key({"req", "-x509", "-keyout", pki.self_signed_key, "-out", pki.self_signed_cert,
                "-days", "3", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}));
  // Keeps a second copy of the CA in a directory indexed by openssl rehash, for clients that take
  // a CA directory rather than a single file.
  pki.ca_dir = dir + "/ca-dir";
  std::filesystem::create_directories(pki.ca_dir);
  std::filesystem::copy_file(pki.ca_pem, pki.ca_dir + "/ca.pem");
  run_openssl({"rehash", pki.ca_dir});
  return pki;
}

// The body source follows a precedence order: body_file, then generated_size, then the inline
// body. Exactly one of the three is sent.
Json route_json(const std::string& path, const Route& route) {
  Json command{{"op", "route"}, {"path", path}, {"status", route.status}};
  if (route.reason) command["reason_hex"] = to_hex(*route.reason);
  Json headers = Json::array();
  for (const auto& [name, value] : route.headers) headers.push_back({name, value});
  command["headers"] = headers;
  if (route.body_file) {
    command["body_file"] = *route.body_file;
  } else if (route.generated_size) {
    command["generated"] = *route.generated_size;
  } else {
    command["body_hex"] = to_hex(route.body);
  }
  switch (route.framing) {
    case Framing::kContentLength: command["framing"] = "length"; break;
    case Framing::kChunked: command["framing"] = "chunked"; break;
    case Framing::kClose: command["framing"] = "close"; break;
  }
  // The optional fields are sent only when set, while reset and both arrays are always present.
  if (route.announced_length) command["announce"] = *route.announced_length;
  if (route.stop_after) command["stop_after"] = *route.stop_after;
  command["reset"] = route.reset;
  Json trailers = Json::array();
  for (const auto& [name, value] : route.trailers) trailers.push_back({name, value});
  command["trailers"] = trailers;
  if (route.head_delay_seconds > 0) command["head_delay"] = route.head_delay_seconds;
  return command;
}

}  // namespace

// Compares names case-insensitively by lowercasing both sides on each comparison. With duplicate
// headers, the first match is returned.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  const auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return std::nullopt;
}

// Function-local statics build the PKI once, on the first call. The temporary directory lives
// until process exit, so the certificate paths stay valid for every server.
const TestPki& test_pki() {
  static TempDir dir;
  static const TestPki pki = make_pki(dir.path());
  return pki;
}

void trust_test_ca() {
  set_extra_trust_anchors_for_testing(read_text_file(test_pki().ca_pem));
}

// ---- LoopbackServer ----------------------------------------------------------------

LoopbackServer::LoopbackServer(Tls tls) : tls_(tls != Tls::kNone) {
  // Python's -u disables output buffering, so each reply line reaches the pipe as soon as the
  // server prints it.
  std::vector<std::string> argv{find_program("python3"), "-u",
                                std::string(TARN_TEST_SUPPORT_DIR) + "/loopback_server.py"};
  if (tls == Tls::kTestCa) {
    argv.insert(argv.end(), {"--cert", test_pki().server_cert, "--key", test_pki().server_key});
  } else if (tls == Tls::kSelfSigned) {
    argv.insert(argv.end(),
                {"--cert", test_pki().self_signed_cert, "--key", test_pki().self_signed_key});
  }
  // The in pipe carries commands to the child's stdin, and the out pipe carries its replies back.
  std::array<int, 2> in{}, out{};
  if (::pipe2(in.data(), O_CLOEXEC) != 0 || ::pipe2(out.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // The parent closes the child's ends of both pipes. Closing to_server_ later then gives the
  // server end-of-file, and read returning 0 reveals that the server has died.
  pid_ = spawn_child(argv, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  to_server_ = in[1];
  from_server_ = out[0];
  // The server's first line: "ready PORT".
  const std::string ready = command("");
  if (ready.rfind("ready ", 0) != 0) throw std::runtime_error("server did not start: " + ready);
  // The offset 6 skips the "ready " prefix, so "ready 40123" yields port 40123.
  port_ = static_cast<std::uint16_t>(std::stoi(ready.substr(6)));
}

LoopbackServer::~LoopbackServer() {
  // Closing its input is the server's signal to exit.
  if (to_server_ >= 0) ::close(to_server_);
  if (from_server_ >= 0) ::close(from_server_);
  // No signal is sent first: the server gets about 5 seconds to exit on end-of-file before it is
  // killed.
  reap(pid_, 0);
}

std::string LoopbackServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

// Sends one command line (none when empty) and returns the server's next line.
std::string LoopbackServer::command(const std::string& line) {
  // Repeats the write until every byte is sent, because a pipe write may be partial.
  if (!line.empty()) {
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(to_server_, text.data() + written, text.size() - written);
      if (n <= 0) throw std::runtime_error("the test server is gone");
      written += static_cast<std::size_t>(n);
    }
  }
  const auto deadline =
      std::chrono::steady_clock::now() + (line.empty() ? kStartTimeout : kReplyTimeout);
  // Bytes after the first newline stay in pending_, so a later reply that arrives in the same read
  // is kept for the next call.
  while (pending_.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("the test server does not answer");
    pollfd fd{from_server_, POLLIN, 0};
    // A poll timeout or an interrupted poll just loops back to check the deadline.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(from_server_, buffer.data(), buffer.size());
    if (n <= 0) throw std::runtime_error("the test server ended");
    pending_.append(buffer.data(), static_cast<std::size_t>(n));
  }
  const std::size_t end = pending_.find('\n');
  std::string reply = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  return reply;
}

void LoopbackServer::route(const std::string& path, const Route& route) {
  // Every route command must come back as one JSON line with "ok": true. Any other reply throws,
  // carrying the reply text.
  const Json reply = Json::parse(command(route_json(path, route).dump()));
  if (!reply.value("ok", false)) throw std::runtime_error("route refused: " + reply.dump());
}

void LoopbackServer::serve_manifest(const std::string& path, const std::string& document) {
  Route manifest;
  manifest.headers = {{"Content-Type", "application/json"}};
  manifest.body = document;
  route(path, manifest);
}

void LoopbackServer::serve_file(const std::string& path, const std::string& file,
                                bool with_length) {
  Route download;
  download.headers = {{"Content-Type", "application/octet-stream"}};
  download.body_file = std::filesystem::absolute(file).string();
  // Without a length, the file is sent with chunked framing.
  download.framing = with_length ? Framing::kContentLength : Framing::kChunked;
  route(path, download);
}

// The route has only a Location header and an empty body.
void LoopbackServer::redirect(const std::string& path, const std::string& location, int status) {
  Route moved;
  moved.status = status;
  moved.headers = {{"Location", location}};
  route(path, moved);
}

std::vector<ReceivedRequest> LoopbackServer::requests() {
  const Json reply = Json::parse(command(Json{{"op", "requests"}}.dump()));
  std::vector<ReceivedRequest> received;
  for (const Json& entry : reply.at("requests")) {
    ReceivedRequest request;
    request.method = entry.at("method");
    request.target = entry.at("target");
    request.version = entry.at("version");
    for (const Json& header : entry.at("headers")) {
      request.headers.emplace_back(header.at(0), header.at(1));
    }
    // alpn is left unset whenever the server reports a value that is not a string.
    if (entry.at("alpn").is_string()) request.alpn = entry.at("alpn");
    received.push_back(std::move(request));
  }
  return received;
}

// ---- ForwardProxy ----------------------------------------------------------------

ForwardProxy::ForwardProxy() {
  // Combining the pid with a per-process counter gives each proxy in this process its own
  // directory.
  static int counter = 0;
  dir_ = (std::filesystem::temp_directory_path() /
          ("tarn-proxy-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
             .string();
  std::filesystem::create_directories(dir_);
  const std::string tinyproxy = find_program("tinyproxy");
  // The port is picked before tinyproxy binds it; another process may take it
  // in between, so a failed start is retried on a new port.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_port();
    write_text_file(dir_ + "/tinyproxy.conf", "Port " + std::to_string(port_) +
                                                  "\n"
                                                  "Listen 127.0.0.1\n"
                                                  "Timeout 60\n"
                                                  "MaxClients 20\n"
                                                  "LogLevel Connect\n"
                                                  "LogFile \"" +
                                                  dir_ +
                                                  "/tinyproxy.log\"\n"
                                                  "Allow 127.0.0.1\n");
    // -d keeps tinyproxy in the foreground, so pid_ is the process that reap later waits on.
    pid_ = spawn_child({tinyproxy, "-d", "-c", dir_ + "/tinyproxy.conf"}, -1, -1);
    // Each attempt waits up to 200 × 25 ms, about 5 seconds. It gives up early if tinyproxy has
    // already exited.
    for (int i = 0; i < 200; ++i) {
      if (accepts_connections(port_)) return;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
      std::this_thread::sleep_for(25ms);
    }
    reap(pid_, SIGKILL);
    pid_ = -1;
  }
  throw std::runtime_error("tinyproxy did not start");
}

ForwardProxy::~ForwardProxy() {
  // Sends SIGTERM, then allows about 5 seconds before SIGKILL. The directory, config and log are
  // removed afterwards, and any error from that is ignored.
  reap(pid_, SIGTERM);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string ForwardProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ForwardProxy::requests() const {
  // Log lines read "CONNECT   Dec 17 00:40:55.050 [32376]: Request (file
  // descriptor 5): GET http://127.0.0.1:1/ HTTP/1.1".
  std::vector<std::string> lines;
  std::ifstream log(dir_ + "/tinyproxy.log");
  std::string line;
  constexpr std::string_view kMarker = "): ";
  while (std::getline(log, line)) {
    const std::size_t request = line.find("]: Request (");
    if (request == std::string::npos) continue;
    const std::size_t start = line.find(kMarker, request);
    if (start != std::string::npos) lines.push_back(line.substr(start + kMarker.size()));
  }
  return lines;
}

// ---- SilentListener ----------------------------------------------------------------

SilentListener::SilentListener() {
  // Binds an ephemeral loopback port and listens with a backlog of 16, so clients can complete the
  // TCP handshake. No code here ever reads from or writes to the connections.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen");
  }
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}

// Nothing is listening on the returned port when it is handed out, so connections to it are
// normally refused, unless another process binds it first.
std::uint16_t refused_port() {
  return free_port();
}

// Creates one ScopedEnv per proxy variable, in both upper and lower case, passing nullopt for
// each. saved_ keeps them alive for as long as this object exists.
ProxyEnvCleared::ProxyEnvCleared() {
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                           "all_proxy", "NO_PROXY", "no_proxy"}) {
    saved_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
}

ProxyEnvCleared::~ProxyEnvCleared() = default;

}  // namespace tarn::test
