// Real network peers for tests, all on 127.0.0.1: an HTTP/HTTPS server that
// serves what a test tells it (tests/support/loopback_server.py), a forward
// proxy (Debian's tinyproxy), a listener that never answers, and the test
// certificate authority the HTTPS server's certificate comes from.
//
// Typical use:
//
//   tarn::test::LoopbackServer server;                       // plain HTTP
//   server.serve_manifest("/latest.json", R"({"version":"1.0.0","platforms":{}})");
//   server.serve_file("/setup.exe", "/path/to/file");         // with Content-Length
//   server.serve_file("/chunked.exe", "/path/to/file", false); // chunked, no length
//   tarn::test::ScopedEnv env(tarn::MANIFEST_ENV, server.url("/latest.json"));
//
// For HTTPS construct LoopbackServer(Tls::kTestCa) and call trust_test_ca()
// in the test process (the installer's own processes, tarn-ipc included, trust
// only the embedded roots, so they can only be pointed at plain HTTP).
//
// Every child process started here ends when the test process ends, however
// it ends. Failures to start them throw std::runtime_error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scoped_env.h"

namespace tarn::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// How a response body is delimited.
enum class Framing {
  kContentLength,  // Content-Length: the body size (or announced_length)
  kChunked,        // Transfer-Encoding: chunked, no length announced
  kClose,          // neither: the body ends when the connection closes
};

// One response the server gives for a path.
struct Route {
  int status = 200;
  // The status line's reason phrase as raw bytes; nothing: the usual phrase.
  std::optional<std::string> reason;
  HeaderList headers;
  // The body: literal bytes, or the contents of body_file, or generated_size
  // bytes of the pattern generated_byte().
  std::string body;
  std::optional<std::string> body_file;
  std::optional<std::uint64_t> generated_size;
  Framing framing = Framing::kContentLength;
  // A Content-Length that differs from the body's size.
  std::optional<std::uint64_t> announced_length;
  // Sends only this many body bytes, then ends the connection: cleanly, or
  // with a reset when `reset` is set.
  std::optional<std::uint64_t> stop_after;
  bool reset = false;
  // Trailer fields after a chunked body.
  HeaderList trailers;
  // Waits this long before sending the head.
  double head_delay_seconds = 0;
};

// A request as the server received it.
struct ReceivedRequest {
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // in the order received
  std::string alpn;     // the TLS protocol agreed on; empty for plain HTTP
  // The value of the first header with that name (any letter case).
  std::optional<std::string> header(std::string_view name) const;
};

// Byte `offset` of every generated body.
inline std::uint8_t generated_byte(std::uint64_t offset) {
  return static_cast<std::uint8_t>(offset % 251);
}

// The test certificate authority and the certificates made from it with the
// openssl tool, once per test process.
struct TestPki {
  std::string ca_pem;       // path of the CA certificate
  std::string ca_dir;       // a hashed certificate directory holding only the CA
  std::string server_cert;  // issued by the CA for IP 127.0.0.1 only
  std::string server_key;
  std::string self_signed_cert;  // for 127.0.0.1, issued by nobody trusted
  std::string self_signed_key;
};
const TestPki& test_pki();

// Makes the client trust the test CA (test-only hook of the HTTPS client).
void trust_test_ca();

class LoopbackServer {
 public:
  enum class Tls {
    kNone,        // plain HTTP
    kTestCa,      // HTTPS with a certificate from the test CA
    kSelfSigned,  // HTTPS with a certificate nobody trusts
  };

  explicit LoopbackServer(Tls tls = Tls::kNone);
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" + path (https for a TLS server).
  std::string url(std::string_view path) const;

  // Serves `route` at `path` (the query is ignored when matching). Paths that
  // were never routed answer 404.
  void route(const std::string& path, const Route& route);
  // 200 with the document as application/json and a Content-Length.
  void serve_manifest(const std::string& path, const std::string& document);
  // 200 with the file's bytes, with a Content-Length or chunked without one.
  void serve_file(const std::string& path, const std::string& file, bool with_length = true);
  // A redirect to `location` with the given status.
  void redirect(const std::string& path, const std::string& location, int status = 302);

  // The requests received so far, in arrival order.
  std::vector<ReceivedRequest> requests();

 private:
  std::string command(const std::string& line);

  bool tls_;
  pid_t pid_ = -1;
  int to_server_ = -1;
  int from_server_ = -1;
  std::string pending_;
  std::uint16_t port_ = 0;
};

// tinyproxy, run in the foreground as the current user with a generated
// configuration, on a loopback port.
class ForwardProxy {
 public:
  ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;
  ~ForwardProxy();

  // "http://127.0.0.1:PORT"
  std::string url() const;
  // The request lines the proxy has handled so far, e.g.
  // "GET http://127.0.0.1:1234/x HTTP/1.1" or "CONNECT 127.0.0.1:1234 HTTP/1.1".
  std::vector<std::string> requests() const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// A TCP listener that completes the TCP handshake (the kernel does that) but
// never accepts, reads or writes: a TLS handshake with it never finishes.
class SilentListener {
 public:
  SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener();
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port with nothing listening on it: connections are refused.
std::uint16_t refused_port();

// Unsets every proxy variable (HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY in
// both letter cases) for the length of a scope, so that a proxy configured on
// the machine running the tests cannot reroute loopback requests.
class ProxyEnvCleared {
 public:
  ProxyEnvCleared();
  ProxyEnvCleared(const ProxyEnvCleared&) = delete;
  ProxyEnvCleared& operator=(const ProxyEnvCleared&) = delete;
  ~ProxyEnvCleared();

 private:
  std::vector<std::unique_ptr<ScopedEnv>> saved_;
};

}  // namespace tarn::test
