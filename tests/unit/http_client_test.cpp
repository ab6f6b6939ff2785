// The HTTPS client: how it prints URLs, which proxy it picks, what it sends,
// whom it trusts, how it follows redirects and how long it waits, checked
// against real servers and a real proxy on 127.0.0.1.
#include "core/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/http_client_testing.h"
#include "core/manifest.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"

namespace tarn {
namespace {

using test::LoopbackServer;
using test::Route;
using test::ScopedEnv;
using test::trust_test_ca;

// Walks the cause links from the outermost error inward, so index 0 is the top-level message and
// the last entry is the innermost cause. Tests compare the whole vector, so each level is checked
// on its own rather than as one joined text.
std::vector<std::string> messages(const ChainedError& error) {
  std::vector<std::string> chain;
  for (const ChainedError* e = &error; e != nullptr; e = e->cause()) chain.push_back(e->message());
  return chain;
}

// Replaces every occurrence of from, resuming each search just past the text it inserted. For
// example, "{proxy}" becomes the proxy URL, and "{dead}" is then filled in a second pass.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Skipping over the inserted text keeps the next find from matching inside it. Without this
    // step, a to that contains from would be found again on every pass and the loop would never
    // end.
    at += to.size();
  }
  return text;
}

// One GET through the client, keeping what it delivered.
struct Fetched {
  // Empty when the request succeeded. get() also uses kRequest for a client that could not be
  // built, so callers handle both failures the same way.
  std::optional<GetFailure> failure;
  // Filled by on_head. Tests dereference it only after asserting there was no failure.
  std::optional<ResponseHead> head;
  // Pieces are appended in the order they arrive, so body holds exactly the bytes the client
  // delivered, with no decoding.
  std::string body;
};

// Builds a new client on every call, so the environment variables and trust-hook state a case sets
// just before calling are already in place when the client is built.
Fetched get(const std::string& url) {
  Fetched fetched;
  Result<HttpClient> client = http_client();
  if (!client) {
    fetched.failure = GetFailure{GetFailure::Kind::kRequest, client.error()};
    return fetched;
  }
  // The callbacks capture fetched by reference. They only run inside the http_get call below,
  // while fetched is still alive.
  const ResponseReader reader{
      .on_head = [&](const ResponseHead& head) -> Status {
        // Keeps a copy of the head. After redirects, tests read its status and url as those of the
        // final response.
        fetched.head = head;
        return success();
      },
      .on_piece = [&](std::span<const std::uint8_t> piece) -> Status {
        // The cast only reinterprets the bytes as chars. append copies them, so the piece's buffer
        // need not outlive the callback.
        fetched.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return success();
      },
  };
  fetched.failure = http_get(*client, url, reader);
  return fetched;
}

// ---- URLs --------------------------------------------------------------------------

TEST(ParseRequestUrl, PrintsUrlsTheWayAWhatwgParserDoes) {
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP://Example.COM", "http://example.com/"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"https://example.com:0443/", "https://example.com/"},
      {"http://example.com:8080", "http://example.com:8080/"},
      {"http://example.com:/", "http://example.com/"},
      {"http://example.com/a/./b/../c", "http://example.com/a/c"},
      {"http://example.com/a/%2E%2e/b/%2e/c", "http://example.com/b/c"},
      {" \t http://example.com/x\n ", "http://example.com/x"},
      {"http://exam\tple.com/x", "http://example.com/x"},
      {"http:\\\\example.com\\a\\b?c\\d", "http://example.com/a/b?c\\d"},
      {"http:example.com/x", "http://example.com/x"},
      {"http:///example.com/x", "http://example.com/x"},
      {"http://example.com/a b?c d#e f", "http://example.com/a%20b?c%20d#e%20f"},
      {"http://example.com/\xC3\xA9?\xC3\xA9", "http://example.com/%C3%A9?%C3%A9"},
      {"http://example.com/{x}?a='b'", "http://example.com/%7Bx%7D?a=%27b%27"},
      {"http://example.com/?", "http://example.com/?"},
      {"http://example.com/x#", "http://example.com/x#"},
      {"http://user:pw@EXAMPLE.com/", "http://user:pw@example.com/"},
      {"http://[0:0::1]:8080/x", "http://[::1]:8080/x"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
  };
  for (const auto& [input, expected] : cases) {
    const Result<std::string> url = parse_request_url(input);
    // ASSERT stops at the first input that fails to parse, so value() is never read from an error
    // result.
    ASSERT_TRUE(url.ok()) << input << ": " << url.error().chain_text();
    EXPECT_EQ(url.value(), expected) << input;
  }
}

TEST(ParseRequestUrl, RefusesWhatItCannotRequest) {
  // Input that does not parse at all gives the bare "builder error". Input that parses but names a
  // scheme other than http or https adds the normalized URL; note the lowercased scheme in the
  // File: case.
  const std::pair<std::string, std::string> cases[] = {
      {"", "builder error"},
      {"example.com/latest.json", "builder error"},
      {"http://", "builder error"},
      {"https:///", "builder error"},
      {"http://example.com:65536/", "builder error"},
      {"http://exa mple.com/", "builder error"},
      {"http://[::1/", "builder error"},
      {"file:///tmp/latest.json", "builder error for url (file:///tmp/latest.json)"},
      {"File:///C:/Users/x.json", "builder error for url (file:///C:/Users/x.json)"},
      {"ftp://example.com/x", "builder error for url (ftp://example.com/x)"},
      {"mailto:someone@example.com", "builder error for url (mailto:someone@example.com)"},
  };
  for (const auto& [input, expected] : cases) {
    const Result<std::string> url = parse_request_url(input);
    // On an unexpected success, the accepted URL is printed to show what was parsed.
    ASSERT_FALSE(url.ok()) << input << " -> " << url.value();
    EXPECT_EQ(url.error().message(), expected) << input;
  }
}

// ---- Choosing a proxy --------------------------------------------------------------

TEST(ProxySettings, ReadsEachVariableInBothLetterCases) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string http, https, no_proxy;
  };
  const Case cases[] = {
      {{}, "", "", ""},
      {{{"HTTP_PROXY", "http://p:1"}}, "http://p:1", "", ""},
      {{{"http_proxy", "http://p:2"}}, "http://p:2", "", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"http_proxy", "http://p:2"}}, "http://p:1", "", ""},
      {{{"HTTP_PROXY", ""}, {"http_proxy", "http://p:2"}}, "http://p:2", "", ""},
      {{{"HTTP_PROXY", "ftp://p:1"}}, "", "", ""},
      {{{"HTTPS_PROXY", "p:3"}}, "", "http://p:3", ""},
      {{{"https_proxy", "https://p:4"}}, "", "https://p:4", ""},
      {{{"ALL_PROXY", "socks5h://p:5"}}, "socks5h://p:5", "socks5h://p:5", ""},
      {{{"all_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://s:2"}},
       "http://a:1",
       "http://s:2",
       ""},
      {{{"NO_PROXY", "a.test"}, {"no_proxy", "b.test"}}, "", "", "a.test"},
      {{{"no_proxy", "b.test"}}, "", "", "b.test"},
  };
  for (const Case& c : cases) {
    // Clears the proxy variables inherited from the runner for this iteration. It is declared
    // before env, so the entries in env are restored first and cleared restores the originals
    // last.
    test::ProxyEnvCleared cleared;
    // Each ScopedEnv is heap-held, so it is never moved as the vector grows. All of them are
    // restored when the vector is destroyed at the end of the iteration.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    std::string shown;
    for (const auto& [name, value] : c.env) {
      env.push_back(std::make_unique<ScopedEnv>(name.c_str(), value));
      // shown lists the variables set, for failure messages.
      shown += name + "=" + value + " ";
    }
    const ProxySettings proxies = proxy_settings_from_env();
    EXPECT_EQ(proxies.http, c.http) << shown;
    EXPECT_EQ(proxies.https, c.https) << shown;
    EXPECT_EQ(proxies.no_proxy, c.no_proxy) << shown;
  }
}

TEST(ProxyFor, HonoursNoProxyExceptions) {
  struct Case {
    std::string no_proxy, scheme, host, expected;
  };
  // h and s are the http and https proxies. An empty expected value means a direct connection.
  const std::string h = "http://p:1", s = "http://p:2";
  const Case cases[] = {
      {"", "http", "example.com", h},
      {"", "https", "example.com", s},
      {"*", "https", "example.com", ""},
      {"example.com", "http", "example.com", ""},
      {"example.com", "http", "www.example.com", ""},
      {"example.com", "http", "badexample.com", h},
      {".example.com", "http", "example.com", ""},
      {".example.com", "http", "a.b.example.com", ""},
      {" other.test , EXAMPLE.com ", "http", "example.com", ""},
      {"localhost", "http", "localhost", ""},
      {"127.0.0.1", "http", "127.0.0.1", ""},
      {"127.0.0.1", "http", "127.0.0.2", h},
      {"127.0.0.1", "http", "localhost", h},
      {"10.0.0.0/8", "https", "10.20.30.40", ""},
      {"10.0.0.0/8", "https", "11.0.0.1", s},
      {"::1", "http", "[::1]", ""},
      {"fd00::/8", "http", "[fd12:3456::1]", ""},
      {"fd00::/8", "http", "[fe80::1]", h},
  };
  for (const Case& c : cases) {
    const ProxySettings proxies{h, s, c.no_proxy};
    EXPECT_EQ(proxy_for(proxies, c.scheme, c.host), c.expected)
        << "NO_PROXY=" << c.no_proxy << " " << c.scheme << "://" << c.host;
  }
}

// Requests through a real tinyproxy. A proxy that is only named in a case
// (never reached) is a refused port: had the request used it, it would fail.
TEST(Proxies, RouteRequestsAsTheEnvironmentSays) {
  // Installs the test CA through the hook, so the TLS server's certificate verifies in the https
  // cases.
  trust_test_ca();
  LoopbackServer http_server;
  LoopbackServer https_server(LoopbackServer::Tls::kTestCa);
  http_server.serve_manifest("/latest.json", "{}");
  https_server.serve_manifest("/latest.json", "{}");
  test::ForwardProxy proxy;
  // Connections to this port are refused. A passing case that names dead therefore proves that
  // proxy was skipped.
  const std::string dead = "http://127.0.0.1:" + std::to_string(test::refused_port());
  // Strips the scheme to get host:port, which the scheme-less case uses.
  const std::string proxy_host_port = proxy.url().substr(std::string("http://").size());

  struct Case {
    const char* name;
    std::map<std::string, std::string> env;  // "{proxy}" and "{dead}" are filled in
    bool https;
    // When true, the proxy's log must gain exactly one entry for the case; when false, it must
    // gain none.
    bool through_proxy;
  };
  const Case cases[] = {
      {"HTTP_PROXY", {{"HTTP_PROXY", "{proxy}"}}, false, true},
      {"http_proxy", {{"http_proxy", "{proxy}"}}, false, true},
      {"HTTP_PROXY before http_proxy",
       {{"HTTP_PROXY", "{proxy}"}, {"http_proxy", "{dead}"}},
       false,
       true},
      {"proxy without a scheme", {{"HTTP_PROXY", proxy_host_port}}, false, true},
      {"ALL_PROXY for http", {{"ALL_PROXY", "{proxy}"}}, false, true},
      {"HTTPS_PROXY through CONNECT", {{"HTTPS_PROXY", "{proxy}"}}, true, true},
      {"https_proxy through CONNECT", {{"https_proxy", "{proxy}"}}, true, true},
      {"all_proxy for https", {{"all_proxy", "{proxy}"}}, true, true},
      {"HTTPS_PROXY does not serve http", {{"HTTPS_PROXY", "{dead}"}}, false, false},
      {"HTTP_PROXY does not serve https", {{"HTTP_PROXY", "{dead}"}}, true, false},
      {"NO_PROXY exception", {{"HTTP_PROXY", "{dead}"}, {"NO_PROXY", "127.0.0.1"}}, false, false},
      {"no_proxy network",
       {{"HTTPS_PROXY", "{dead}"}, {"no_proxy", "localhost,127.0.0.0/8"}},
       true,
       false},
  };
  for (const Case& c : cases) {
    test::ProxyEnvCleared cleared;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env) {
      const std::string filled =
          replace_all(replace_all(value, "{proxy}", proxy.url()), "{dead}", dead);
      env.push_back(std::make_unique<ScopedEnv>(name.c_str(), filled));
    }
    LoopbackServer& server = c.https ? https_server : http_server;
    // The proxy's log keeps growing across cases, so only the entries past before belong to this
    // case.
    const std::size_t before = proxy.requests().size();
    const Fetched fetched = get(server.url("/latest.json"));
    // The text after << is only built when the assertion fails, which is exactly when failure is
    // set.
    ASSERT_FALSE(fetched.failure) << c.name << ": " << fetched.failure->error.chain_text();
    EXPECT_EQ(fetched.body, "{}") << c.name;
    // The head is the server's, not the proxy's answer to CONNECT.
    EXPECT_EQ(fetched.head->reason, "OK") << c.name;
    // A length of 2 is the size of the "{}" body.
    EXPECT_EQ(fetched.head->content_length, 2u) << c.name;
    std::vector<std::string> handled = proxy.requests();
    handled.erase(handled.begin(), handled.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::string> expected;
    // For http, the proxy receives the GET with the full absolute URL. For https it receives only
    // a CONNECT to host:port, and the GET travels inside the tunnel unseen.
    if (c.through_proxy) {
      expected.push_back(c.https
                             ? "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1"
                             : "GET " + server.url("/latest.json") + " HTTP/1.1");
    }
    EXPECT_EQ(handled, expected) << c.name;
  }
}

// ---- What is sent --------------------------------------------------------------------

TEST(Requests, CarryOnlyTheFixedHeadersOverHttp11) {
  // Cleared so that proxy variables in the runner's environment cannot route these requests.
  test::ProxyEnvCleared cleared;
  trust_test_ca();
  // The same checks run once over plain HTTP and once over TLS.
  for (const LoopbackServer::Tls tls : {LoopbackServer::Tls::kNone, LoopbackServer::Tls::kTestCa}) {
    LoopbackServer server(tls);
    server.serve_manifest("/latest.json", "{}");
    // The query string must reach the server unchanged in the request target.
    const Fetched fetched = get(server.url("/latest.json?x=1"));
    ASSERT_FALSE(fetched.failure) << fetched.failure->error.chain_text();
    const std::vector<test::ReceivedRequest> received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    const test::ReceivedRequest& request = received[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/latest.json?x=1");
    EXPECT_EQ(request.version, "HTTP/1.1");
    // The protocol agreed in the TLS handshake: the client offers HTTP/1.1 alone.
    EXPECT_EQ(request.alpn, tls == LoopbackServer::Tls::kNone ? "" : "http/1.1");
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) names.push_back(name);
    // Sorted because header order is not checked. Exactly these three names must appear, so the
    // client adds no other header.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Host", "User-Agent"}));
    EXPECT_EQ(request.header("User-Agent"), "tarn-studio-installer/0.1.0");
    EXPECT_EQ(request.header("Accept"), "*/*");
    // Host carries the port because it is not the scheme's default.
    EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  }
}

TEST(Responses, ArriveAsSentWithoutContentDecoding) {
  test::ProxyEnvCleared cleared;
  LoopbackServer server;
  // "hello", gzip-compressed: a decoding client would deliver "hello".
  const std::string gzipped(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86\xa6\x10\x36\x05"
      "\x00\x00\x00",
      25);
  // The explicit length of 25 above keeps the embedded zero bytes, where a plain char pointer
  // would stop at the first one. The route serves those bytes labelled with a gzip
  // Content-Encoding.
  Route route;
  route.headers = {{"Content-Encoding", "gzip"}, {"Content-Type", "text/plain"}};
  route.body = gzipped;
  server.route("/hello", route);
  const Fetched fetched = get(server.url("/hello"));
  ASSERT_FALSE(fetched.failure) << fetched.failure->error.chain_text();
  EXPECT_EQ(fetched.body, gzipped);
  // content_length reports the size as sent, 25, not the size after decoding.
  EXPECT_EQ(fetched.head->content_length, 25u);
}

// ---- Whom it trusts ------------------------------------------------------------------

TEST(Tls, TrustsTheEmbeddedRootsAndTheTestHookOnly) {
  test::ProxyEnvCleared cleared;
  LoopbackServer trusted(LoopbackServer::Tls::kTestCa);
  LoopbackServer self_signed(LoopbackServer::Tls::kSelfSigned);
  trusted.serve_manifest("/latest.json", "{}");
  self_signed.serve_manifest("/latest.json", "{}");
  // Reaches the trusted server by name rather than by address; the expected cause shows its
  // certificate does not cover localhost.
  const std::string localhost =
      "https://localhost:" + std::to_string(trusted.port()) + "/latest.json";

  struct Case {
    const char* name;
    std::string url;
    bool hook;
    std::map<std::string, std::string> env;
    std::string cause;  // empty: the request succeeds
  };
  // Only the hook adds the test CA. The usual certificate variables are not read, so that case
  // fails just like the one without the hook.
  const Case cases[] = {
      {"test CA through the hook", trusted.url("/latest.json"), true, {}, ""},
      {"test CA without the hook",
       trusted.url("/latest.json"),
       false,
       {},
       "SSL certificate problem: unable to get local issuer certificate"},
      {"test CA named by the usual variables",
       trusted.url("/latest.json"),
       false,
       {{"SSL_CERT_FILE", test::test_pki().ca_pem},
        {"SSL_CERT_DIR", test::test_pki().ca_dir},
        {"CURL_CA_BUNDLE", test::test_pki().ca_pem}},
       "SSL certificate problem: unable to get local issuer certificate"},
      {"certificate of an unknown issuer",
       self_signed.url("/latest.json"),
       true,
       {},
       "SSL certificate problem: self-signed certificate"},
      {"host name not in the certificate",
       localhost,
       true,
       {},
       "SSL: no alternative certificate subject name matches target host name 'localhost'"},
  };
  for (const Case& c : cases) {
    if (c.hook) {
      trust_test_ca();
    } else {
      // An empty string resets the hook, so a CA installed by an earlier case or test does not
      // carry over.
      set_extra_trust_anchors_for_testing("");
    }
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env) {
      env.push_back(std::make_unique<ScopedEnv>(name.c_str(), value));
    }
    const Fetched fetched = get(c.url);
    if (c.cause.empty()) {
      EXPECT_FALSE(fetched.failure) << c.name << ": " << fetched.failure->error.chain_text();
      continue;
    }
    ASSERT_TRUE(fetched.failure) << c.name;
    // TLS failures are reported as request failures.
    EXPECT_EQ(fetched.failure->kind, GetFailure::Kind::kRequest) << c.name;
    // The chain has exactly two levels: the request message naming the URL, then curl's text.
    EXPECT_EQ(messages(fetched.failure->error),
              (std::vector<std::string>{"error sending request for url (" + c.url + ")", c.cause}))
        << c.name;
  }
}

// ---- Redirects ---------------------------------------------------------------------

TEST(Redirects, FollowTheRedirectStatusesOnly) {
  test::ProxyEnvCleared cleared;
  LoopbackServer server;
  server.serve_manifest("/latest.json", "{}");
  // Only 301, 302, 303, 307 and 308 are followed. The other statuses come back as they are.
  for (const int status : {301, 302, 303, 307, 308, 300, 304, 305, 201}) {
    const bool followed = status != 300 && status != 304 && status != 305 && status != 201;
    const std::string path = "/status/" + std::to_string(status);
    server.redirect(path, "/latest.json", status);
    const Fetched fetched = get(server.url(path));
    ASSERT_FALSE(fetched.failure) << status << ": " << fetched.failure->error.chain_text();
    EXPECT_EQ(fetched.head->status, followed ? 200 : status);
    // head.url is the URL of the response that was delivered, so it shows whether the redirect was
    // taken.
    EXPECT_EQ(fetched.head->url, server.url(followed ? "/latest.json" : path)) << status;
  }
}

TEST(Redirects, ResolveLocationsAgainstTheUrlThatSentThem) {
  test::ProxyEnvCleared cleared;
  trust_test_ca();
  LoopbackServer server;
  LoopbackServer https_server(LoopbackServer::Tls::kTestCa);
  server.serve_manifest("/releases/latest.json", "{}");
  https_server.serve_manifest("/secure.json", "{}");
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  // Locations resolve against /releases/redirect. "latest.json" replaces the last segment;
  // "../releases/./latest.json" goes up and back down; "//authority" keeps the scheme; backslashes
  // and surrounding spaces are read as URL parsing reads them. An absolute https location switches
  // both scheme and server.
  const std::pair<std::string, std::string> cases[] = {
      {"latest.json", server.url("/releases/latest.json")},
      {"../releases/./latest.json", server.url("/releases/latest.json")},
      {"/releases/latest.json?v=1", server.url("/releases/latest.json?v=1")},
      {"//" + authority + "/releases/latest.json", server.url("/releases/latest.json")},
      {" \\releases\\latest.json ", server.url("/releases/latest.json")},
      {"HTTP://" + authority + "/releases/latest.json", server.url("/releases/latest.json")},
      {https_server.url("/secure.json"), https_server.url("/secure.json")},
  };
  for (const auto& [location, final_url] : cases) {
    // Each iteration overwrites the same redirect path with the next location.
    server.redirect("/releases/redirect", location);
    const Fetched fetched = get(server.url("/releases/redirect"));
    ASSERT_FALSE(fetched.failure) << location << ": " << fetched.failure->error.chain_text();
    EXPECT_EQ(fetched.head->status, 200) << location;
    EXPECT_EQ(fetched.head->url, final_url) << location;
    EXPECT_EQ(fetched.body, "{}") << location;
  }
}

// ---- Time limits ---------------------------------------------------------------------

TEST(TimeLimits, ConnectionsThatDoNotCompleteGiveUpAfterFifteenSeconds) {
  test::ProxyEnvCleared cleared;
  test::SilentListener listener;
  const std::string url = "https://127.0.0.1:" + std::to_string(listener.port()) + "/latest.json";
  // fetch_manifest reads its URL from MANIFEST_ENV; the scope sets it to the listener for this
  // test only.
  ScopedEnv location(MANIFEST_ENV, url);
  const auto start = std::chrono::steady_clock::now();
  const Result<Manifest> manifest = fetch_manifest();
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(manifest.ok());
  std::vector<std::string> chain = messages(manifest.error());
  // The three levels are fetch_manifest's "cannot reach", the request message and curl's own text.
  ASSERT_EQ(chain.size(), 3u);
  chain.pop_back();  // curl's own words, which name the milliseconds
  EXPECT_EQ(chain, (std::vector<std::string>{"cannot reach " + url,
                                             "error sending request for url (" + url + ")"}));
  // Bounds of 14 to 60 seconds allow slack around a 15-second connect limit while still catching a
  // wait with no limit.
  EXPECT_GE(waited, std::chrono::seconds(14));
  EXPECT_LT(waited, std::chrono::seconds(60));
}

TEST(TimeLimits, AResponseHeadMayTakeLongerThanAConnection) {
  test::ProxyEnvCleared cleared;
  LoopbackServer server;
  Route slow;
  slow.body = "{}";
  // Sixteen seconds is past the 15-second connect limit. Success shows that limit stops applying
  // once the connection is made.
  slow.head_delay_seconds = 16;
  server.route("/slow", slow);
  const Fetched fetched = get(server.url("/slow"));
  ASSERT_FALSE(fetched.failure) << fetched.failure->error.chain_text();
  EXPECT_EQ(fetched.body, "{}");
}

}  // namespace
}  // namespace tarn
