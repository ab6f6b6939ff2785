// The release manifest: where it is looked for, how strictly it is read, and
// every way fetching it can fail, against a real server on 127.0.0.1.
#include "core/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/build_config.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"

namespace tarn {
namespace {

using test::Framing;
using test::LoopbackServer;
using test::Route;
using test::ScopedEnv;

// A parsed manifest in one line, so that a table can show what it expects.
std::string describe(const Manifest& manifest) {
  // Field order is fixed: version, notes, then each platform. A null or absent notes prints "none"
  // while an empty one prints "[]", so the tables can tell those apart.
  std::string text = "version=" + manifest.version + " notes=";
  text += manifest.notes ? "[" + *manifest.notes + "]" : "none";
  // Platforms print in the map's iteration order, shown as key={url|signature}. The "platform
  // given twice" case expects linux before windows-x86_64 although windows-x86_64 comes first in
  // its document.
  for (const auto& [key, asset] : manifest.platforms) {
    text += " " + key + "={" + asset.url + "|" + asset.signature + "}";
  }
  return text;
}

std::vector<std::string> messages(const ChainedError& error) {
  std::vector<std::string> chain;
  // Walks the cause chain from the outermost error inwards until cause() returns null. The first
  // entry is therefore the top-level message, the order FetchFailure::chain is written in.
  for (const ChainedError* e = &error; e != nullptr; e = e->cause()) chain.push_back(e->message());
  return chain;
}

// ---- Where the manifest is looked for ----------------------------------------------

TEST(ManifestUrl, DefaultsToTheReleaseServer) {
  // With std::nullopt the variable gets no value while `unset` lives, so manifest_url() has to
  // fall back. The second check ties that fallback to default_manifest_url().
  ScopedEnv unset(MANIFEST_ENV, std::nullopt);
  EXPECT_EQ(manifest_url(),
            "https://" + std::string(build_config::kReleaseHost) + "/tarn-studio/latest.json");
  EXPECT_EQ(manifest_url(), default_manifest_url());
}

TEST(ManifestUrl, TakesTheVariableExactlyAsSet) {
  // Every value comes back untouched, even the empty string and text that is no URL. Being set,
  // not being valid, is what replaces the default. Each ScopedEnv lasts one loop iteration.
  for (const std::string value :
       {"http://127.0.0.1:9/latest.json", "", "  spaced  ", "not a url"}) {
    ScopedEnv set(MANIFEST_ENV, value);
    EXPECT_EQ(manifest_url(), value);
  }
}

TEST(ManifestUrl, IgnoresAValueThatIsNotUnicode) {
  // A value holding a byte that is not valid UTF-8 is treated like no value: the default is used
  // and nothing is reported.
  ScopedEnv set(MANIFEST_ENV, "http://127.0.0.1/\xff.json");
  EXPECT_EQ(manifest_url(), default_manifest_url());
}

// ---- Reading a document --------------------------------------------------------------

struct ValidDocument {
  const char* name;
  std::string document;
  std::string expected;  // describe() of the result
};

TEST(ParseManifest, ReadsValidDocuments) {
  // Cases to note: null notes reads as none but "" reads as an empty note. Escapes are decoded,
  // including a surrogate pair into one character, and nothing is trimmed. A repeated platform key
  // is allowed and the later entry wins. A repeated top-level field is refused in the next test.
  // Repeated keys inside an unknown value are not checked at all.
  const ValidDocument cases[] = {
      {"minimal", R"({"version":"1.0.0","platforms":{}})", "version=1.0.0 notes=none"},
      {"notes null", R"({"version":"1","notes":null,"platforms":{}})", "version=1 notes=none"},
      {"notes empty", R"({"version":"1","notes":"","platforms":{}})", "version=1 notes=[]"},
      {"fields in any order",
       R"({"platforms":{"windows-x86_64":{"signature":"s","url":"u"}},"notes":"n","version":"2"})",
       "version=2 notes=[n] windows-x86_64={u|s}"},
      {"escapes decoded, nothing trimmed",
       R"({"version":" 1.0 ","notes":"a\nb \"q\" \u00e9\ud83d\ude00","platforms":{}})",
       "version= 1.0  notes=[a\nb \"q\" \xc3\xa9\xf0\x9f\x98\x80]"},
      {"escaped field name", R"({"\u0076ersion":"1","platforms":{}})", "version=1 notes=none"},
      {"JSON whitespace around", " \t\r\n{\"version\":\"1\",\"platforms\":{}}\n\r\t ",
       "version=1 notes=none"},
      {"unknown keys at both levels, any value",
       R"({"extra":{"a":[1,{"b":null}],"c":true},"n":-1.5e3,"version":"1","u":null,)"
       R"("platforms":{"windows-x86_64":{"url":"u","size":12,"more":{"x":[[]]},"signature":"s"}}})",
       "version=1 notes=none windows-x86_64={u|s}"},
      {"unknown value with a repeated key",
       R"({"extra":{"a":1,"a":2},"version":"1","platforms":{}})", "version=1 notes=none"},
      {"field names are case-sensitive",
       R"({"Version":5,"version":"1","platforms":{"Windows-x86_64":{"url":"a","signature":"b"}}})",
       "version=1 notes=none Windows-x86_64={a|b}"},
      {"platform given twice: the later wins",
       R"({"version":"1","platforms":{"windows-x86_64":{"url":"first","signature":"1"},)"
       R"("linux":{"url":"l","signature":"l"},"windows-x86_64":{"url":"second","signature":"2"}}})",
       "version=1 notes=none linux={l|l} windows-x86_64={second|2}"},
  };
  for (const ValidDocument& c : cases) {
    const Result<Manifest> manifest = parse_manifest(c.document);
    // ASSERT stops at the first document that fails, since describe(value()) needs a value.
    // error() is streamed only when the assertion fails, that is only when ok() is false.
    ASSERT_TRUE(manifest.ok()) << c.name << ": " << manifest.error().chain_text();
    EXPECT_EQ(describe(manifest.value()), c.expected) << c.name;
  }
}

struct InvalidDocument {
  const char* name;
  std::string document;
  std::string error;
};

TEST(ParseManifest, RefusesInvalidDocuments) {
  // `valid` is 30 characters long, so errors reported just past it are at column 31. The "cut off"
  // document is 29 characters, and its end of input is reported at column 30.
  const std::string valid = R"({"version":"1","platforms":{}})";
  // Parse errors from the JSON reader are compared word for word. Shape errors name the field, and
  // for entries inside platforms they also name the platform key. The last case shows that a
  // number inside an ignored key is still converted, so an out-of-range value fails the whole
  // document.
  const InvalidDocument cases[] = {
      {"empty", "",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"HTML", "<!doctype html><p>hi</p>",
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last "
       "read: '<'"},
      {"byte-order mark", "\xEF\xBB\xBF" + valid,
       "a byte-order mark is not allowed before the document"},
      {"text after the object", valid + "x",
       "parse error at line 1, column 31: syntax error while parsing value - invalid literal; last "
       "read: '\"platforms\":{}}x'; expected end of input"},
      {"two objects", valid + valid,
       "parse error at line 1, column 31: syntax error while parsing value - unexpected '{'; "
       "expected end of input"},
      {"form feed is no JSON whitespace", valid + "\f",
       "parse error at line 1, column 31: syntax error while parsing value - invalid literal; last "
       "read: '\"platforms\":{}}<U+000C>'; expected end of input"},
      {"no-break space before", "\xC2\xA0" + valid,
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last "
       "read: '\xEF\xBF\xBD'"},
      {"not UTF-8", "{\"version\":\"\xFF\",\"platforms\":{}}",
       "parse error at line 1, column 13: syntax error while parsing value - invalid string: "
       "ill-formed UTF-8 byte; last read: '\"\xEF\xBF\xBD'"},
      {"lone surrogate", R"({"version":"\ud800","platforms":{}})",
       "parse error at line 1, column 19: syntax error while parsing value - invalid string: "
       "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800\"'"},
      {"trailing comma", R"({"version":"1","platforms":{},})",
       "parse error at line 1, column 31: syntax error while parsing object key - unexpected '}'; "
       "expected string literal"},
      {"cut off", R"({"version":"1","platforms":{})",
       "parse error at line 1, column 30: syntax error while parsing object - unexpected end of "
       "input; expected '}'"},
      {"array", "[]", "expected a manifest object, found an array"},
      {"null", "null", "expected a manifest object, found null"},
      {"string", R"("1.0")", "expected a manifest object, found a string"},
      {"version missing", R"({"platforms":{}})", "missing field `version`"},
      {"platforms missing", R"({"version":"1","notes":"n"})", "missing field `platforms`"},
      {"version a number", R"({"version":1,"platforms":{}})",
       "`version` must be a string, found a number"},
      {"version null", R"({"version":null,"platforms":{}})",
       "`version` must be a string, found null"},
      {"notes a boolean", R"({"version":"1","notes":false,"platforms":{}})",
       "`notes` must be a string or null, found a boolean"},
      {"notes an array", R"({"version":"1","notes":["a"],"platforms":{}})",
       "`notes` must be a string or null, found an array"},
      {"platforms an array", R"({"version":"1","platforms":[]})",
       "`platforms` must be an object, found an array"},
      {"platforms null", R"({"version":"1","platforms":null})",
       "`platforms` must be an object, found null"},
      {"platform entry a string", R"({"version":"1","platforms":{"windows-x86_64":"u"}})",
       "platform `windows-x86_64` must be an object, found a string"},
      {"url null", R"({"version":"1","platforms":{"windows-x86_64":{"url":null,"signature":"s"}}})",
       "`url` of platform `windows-x86_64` must be a string, found null"},
      {"signature an object", R"({"version":"1","platforms":{"linux":{"url":"u","signature":{}}}})",
       "`signature` of platform `linux` must be a string, found an object"},
      {"url missing", R"({"version":"1","platforms":{"windows-x86_64":{"signature":"s"}}})",
       "missing field `url` in platform `windows-x86_64`"},
      {"signature missing", R"({"version":"1","platforms":{"windows-x86_64":{"url":"u"}}})",
       "missing field `signature` in platform `windows-x86_64`"},
      {"version twice", R"({"version":"1","platforms":{},"version":"1"})",
       "duplicate field `version`"},
      {"notes twice", R"({"version":"1","notes":null,"notes":"n","platforms":{}})",
       "duplicate field `notes`"},
      {"platforms twice", R"({"version":"1","platforms":{},"platforms":{}})",
       "duplicate field `platforms`"},
      {"url twice",
       R"({"version":"1","platforms":{"windows-x86_64":{"url":"a","signature":"s","url":"b"}}})",
       "duplicate field `url` in platform `windows-x86_64`"},
      {"number out of range in an unknown key", R"({"version":"1","platforms":{},"x":1e400})",
       "number overflow parsing '1e400'"},
  };
  for (const InvalidDocument& c : cases) {
    const Result<Manifest> manifest = parse_manifest(c.document);
    // This message is streamed only when ASSERT_FALSE fails, which means ok() was true, so value()
    // exists whenever describe reads it.
    ASSERT_FALSE(manifest.ok()) << c.name << ": " << describe(manifest.value());
    EXPECT_EQ(manifest.error().chain_text(), c.error) << c.name;
  }
}

// ---- Fetching ----------------------------------------------------------------------

constexpr const char* kManifest =
    R"({"version":"1.2.3","notes":"Fixes","platforms":{"windows-x86_64":)"
    R"({"url":"https://example.test/setup.exe","signature":"sig"}}})";

class FetchManifest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every route lasts for the whole fixture. "/missing" has no route and is left to the server,
    // and the failure table expects "No release has been published yet." for it.
    server_.serve_manifest("/latest.json", kManifest);
    server_.redirect("/moved", "/latest.json", 301);
    server_.redirect("/old", "/missing", 302);
    // Unlike the relative targets above, this Location is an absolute URL built from the server's
    // own address.
    server_.redirect("/moved-away", server_.url("/gone"), 308);
    server_.route("/gone", status(410));
    server_.route("/custom", status(500, "Database Down"));
    server_.route("/unavailable", status(503));
    server_.route("/teapot", status(418, "I'm a teapot"));
    // A 599 with an empty reason is expected to read "<unknown status code>". Non-empty reasons,
    // such as those for 500 and 499, appear in the message as sent.
    server_.route("/unknown", status(599, ""));
    server_.route("/named-unknown", status(499, "Client Closed Request"));
    // The expected message shows the tab and the byte that is not UTF-8 escaped as \x09 and \xff.
    server_.route("/odd-reason", status(502, "Bad\tGate\xFFway"));
    // This redirect uses the default status and points to itself, so no body is ever reached and
    // the chain ends in "too many redirects".
    server_.redirect("/loop", "/loop");
    // /hop/0 … /hop/9: from /hop/k, 10 - k redirects lead to the manifest.
    for (int k = 0; k < 9; ++k) {
      // Each hop uses 307 and the last uses 303, so both statuses must be followed. Nine hops plus
      // the final one make ten redirects from /hop/0.
      server_.redirect("/hop/" + std::to_string(k), "/hop/" + std::to_string(k + 1), 307);
    }
    server_.redirect("/hop/9", "/latest.json", 303);
    // The target scheme is not HTTP. Its failure carries transport wording deeper in the chain, so
    // its case sets `more`.
    server_.redirect("/to-ftp", "ftp://127.0.0.1/latest.json");
    server_.route("/html", body("<!doctype html><p>Moved</p>"));
    server_.route("/empty", body(""));
    server_.route("/bom", body("\xEF\xBB\xBF" + std::string(kManifest)));
    Route short_body = body(R"({"version":"1.2.3",)");
    // The body is 19 bytes but 100 are announced, leaving 100 − 19 = 81. That is the count in the
    // expected "transfer closed with 81 bytes remaining to read".
    short_body.announced_length = 100;
    server_.route("/short", short_body);
    Route reset = body(kManifest);
    // Only the first 10 bytes go out before the connection is reset. The failure therefore arises
    // while the body is read and is reported under "error decoding response body".
    reset.stop_after = 10;
    reset.reset = true;
    server_.route("/reset", reset);
    Route chunked = body(kManifest);
    chunked.framing = Framing::kChunked;
    server_.route("/chunked", chunked);
    // A 304 carries no body. The fetch treats it neither as a redirect nor as an error status, so
    // it fails as an invalid manifest.
    Route not_modified = status(304);
    server_.route("/not-modified", not_modified);
    Route non_authoritative = body(kManifest);
    non_authoritative.status = 203;
    server_.route("/non-authoritative", non_authoritative);
    Route choices = body(kManifest);
    // A 300 with a Location is not followed. The manifest in its body is read, as
    // ReadsTheManifestWhereverAStatusLetsItThrough expects.
    choices.status = 300;
    choices.headers.emplace_back("Location", "/gone");
    server_.route("/choices", choices);
    // Error statuses whose body would break off if anyone read it.
    Route broken_404 = status(404);
    // A 5000-byte body cut after 10 bytes and then reset would fail any read. The 404 and 503
    // cases expecting plain status messages therefore show the body is never read for those
    // statuses.
    broken_404.body = std::string(5000, 'x');
    broken_404.stop_after = 10;
    broken_404.reset = true;
    server_.route("/missing-broken", broken_404);
    // The copy keeps the body, the cutoff and the reset; only the status changes.
    Route broken_503 = broken_404;
    broken_503.status = 503;
    server_.route("/unavailable-broken", broken_503);
  }

  // A reason of std::nullopt leaves the reason phrase to the server.
  static Route status(int code, std::optional<std::string> reason = std::nullopt) {
    Route route;
    route.status = code;
    route.reason = std::move(reason);
    return route;
  }
  static Route body(std::string text) {
    Route route;
    route.body = std::move(text);
    return route;
  }

  // "{base}" in a text becomes this server's "http://127.0.0.1:PORT".
  std::string fill(std::string text) const {
    // Each search restarts from the front. The base URL holds no "{base}", so every replace
    // removes one marker and the loop ends. The 6 is the marker's length.
    const std::string base = server_.url("");
    for (std::size_t at = text.find("{base}"); at != std::string::npos; at = text.find("{base}")) {
      text.replace(at, 6, base);
    }
    return text;
  }

  // Declared before server_, so it is constructed before the server starts and destroyed after the
  // server stops.
  test::ProxyEnvCleared no_proxies_;
  LoopbackServer server_;
};

TEST_F(FetchManifest, ReadsTheManifestWhereverAStatusLetsItThrough) {
  for (const char* path :
       {"/latest.json", "/moved", "/chunked", "/non-authoritative", "/choices"}) {
    ScopedEnv location(MANIFEST_ENV, server_.url(path));
    const Result<Manifest> manifest = fetch_manifest();
    ASSERT_TRUE(manifest.ok()) << path << ": " << manifest.error().chain_text();
    EXPECT_EQ(describe(manifest.value()),
              "version=1.2.3 notes=[Fixes] windows-x86_64={https://example.test/setup.exe|sig}")
        << path;
  }
}

struct FetchFailure {
  std::string location;  // the variable's value; "{base}" is the server
  // The messages of the chain from the outside in. When `more` is set the
  // chain may go deeper (a transport's own wording, with timings in it).
  std::vector<std::string> chain;
  // When false the whole chain must match exactly.
  bool more = false;
};

TEST_F(FetchManifest, ReportsEachFailureInItsOwnWords) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::refused_port());
  // The uppercase scheme and the "/a/.." segment are normalised, so the message names {base}/gone.
  // FILE is lowercased in the builder message. An empty location leaves "cannot reach " with
  // nothing after it.
  const FetchFailure cases[] = {
      {"{base}/missing", {"No release has been published yet."}},
      {"{base}/old", {"No release has been published yet."}},
      {"{base}/missing-broken", {"No release has been published yet."}},
      {"{base}/moved-away", {"HTTP status client error (410 Gone) for url ({base}/gone)"}},
      {"HTTP://127.0.0.1:" + std::to_string(server_.port()) + "/a/../gone",
       {"HTTP status client error (410 Gone) for url ({base}/gone)"}},
      {"{base}/custom", {"HTTP status server error (500 Database Down) for url ({base}/custom)"}},
      {"{base}/unavailable",
       {"HTTP status server error (503 Service Unavailable) for url ({base}/unavailable)"}},
      {"{base}/unavailable-broken",
       {"HTTP status server error (503 Service Unavailable) for url ({base}/unavailable-broken)"}},
      {"{base}/teapot", {"HTTP status client error (418 I'm a teapot) for url ({base}/teapot)"}},
      {"{base}/unknown",
       {"HTTP status server error (599 <unknown status code>) for url ({base}/unknown)"}},
      {"{base}/named-unknown",
       {"HTTP status client error (499 Client Closed Request) for url ({base}/named-unknown)"}},
      {"{base}/odd-reason",
       {"HTTP status server error (502 Bad\\x09Gate\\xffway) for url ({base}/odd-reason)"}},
      {"{base}/loop",
       {"cannot reach {base}/loop", "error following redirect for url ({base}/loop)",
        "too many redirects"}},
      {"{base}/to-ftp",
       {"cannot reach {base}/to-ftp", "error following redirect for url ({base}/to-ftp)"},
       true},
      {"", {"cannot reach ", "builder error", "relative URL without a base"}},
      {"not a url", {"cannot reach not a url", "builder error", "relative URL without a base"}},
      {"file:///tmp/latest.json",
       {"cannot reach file:///tmp/latest.json", "builder error for url (file:///tmp/latest.json)",
        "URL scheme is not allowed"}},
      {"FILE:///tmp/latest.json",
       {"cannot reach FILE:///tmp/latest.json", "builder error for url (file:///tmp/latest.json)",
        "URL scheme is not allowed"}},
      {refused + "/latest.json",
       {"cannot reach " + refused + "/latest.json",
        "error sending request for url (" + refused + "/latest.json)"},
       true},
      {"{base}/html",
       {"invalid release manifest", "error decoding response body",
        "parse error at line 1, column 1: syntax error while parsing value - invalid literal; "
        "last read: '<'"}},
      {"{base}/empty",
       {"invalid release manifest", "error decoding response body",
        "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
        "input; expected '[', '{', or a literal"}},
      {"{base}/not-modified", {"invalid release manifest", "error decoding response body"}, true},
      {"{base}/bom",
       {"invalid release manifest", "error decoding response body",
        "a byte-order mark is not allowed before the document"}},
      {"{base}/short",
       {"invalid release manifest", "error decoding response body",
        "transfer closed with 81 bytes remaining to read"}},
      {"{base}/reset",
       {"invalid release manifest", "error decoding response body",
        "Recv failure: Connection reset by peer"}},
  };
  for (const FetchFailure& c : cases) {
    // Both the location and every expected message go through fill, so {base} carries this run's
    // port.
    const std::string location = fill(c.location);
    ScopedEnv env(MANIFEST_ENV, location);
    const Result<Manifest> manifest = fetch_manifest();
    ASSERT_FALSE(manifest.ok()) << location;
    std::vector<std::string> expected;
    for (const std::string& message : c.chain) expected.push_back(fill(message));
    std::vector<std::string> actual = messages(manifest.error());
    if (c.more) {
      // With `more` set, the real chain must be longer than the expected one. It is then cut to
      // the expected length so only its outer messages are compared. std::min keeps resize from
      // growing a shorter chain, so EXPECT_EQ still reports the difference.
      EXPECT_GT(actual.size(), expected.size()) << location;
      actual.resize(std::min(actual.size(), expected.size()));
    }
    EXPECT_EQ(actual, expected) << location;
  }
}

TEST_F(FetchManifest, FollowsTenRedirectsButNotEleven) {
  // /hop/0 is ten redirects from the manifest; one more in front is too many.
  server_.redirect("/eleven", "/hop/0");
  ScopedEnv ten(MANIFEST_ENV, server_.url("/hop/0"));
  EXPECT_TRUE(fetch_manifest().ok());
  // This second ScopedEnv is created while `ten` is still alive and overrides its value.
  ScopedEnv eleven(MANIFEST_ENV, server_.url("/eleven"));
  const Result<Manifest> manifest = fetch_manifest();
  ASSERT_FALSE(manifest.ok());
  // The URL named is /hop/9, the last one fetched, whose redirect would have been the eleventh.
  EXPECT_EQ(manifest.error().chain_text(), "cannot reach " + server_.url("/eleven") +
                                               ": error following redirect for url (" +
                                               server_.url("/hop/9") + "): too many redirects");
}

}  // namespace
}  // namespace tarn
