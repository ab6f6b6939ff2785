// The HTTPS client behind every network request of the installer: the manifest
// and the setup download. It runs on libcurl's easy interface with one handle
// per request, so no connection is ever reused.
//
// Fixed settings: User-Agent "tarn-studio-installer/0.1.0" and Accept "*/*";
// at most 15 s to establish a connection (resolve, TCP and TLS together) and no
// other time limit; TCP keep-alive after 15 s idle, then every 15 s; up to 10
// redirects followed; no Accept-Encoding and no content decoding; HTTP/1.1
// only; TLS verified against the embedded root set alone; http and https only;
// proxies from the usual environment variables, chosen here and handed to curl
// explicitly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tarn {

inline constexpr std::string_view USER_AGENT = "tarn-studio-installer/0.1.0";
inline constexpr long CONNECT_TIMEOUT_SECONDS = 15;
inline constexpr int MAX_REDIRECTS = 10;

// The proxies of the process environment, read when a client is made.
struct ProxySettings {
  std::string http;      // proxy URL for http requests; empty: none
  std::string https;     // proxy URL for https requests; empty: none
  std::string no_proxy;  // comma-separated hosts, domains and networks that go direct
};

// HTTPS_PROXY, HTTP_PROXY, ALL_PROXY and NO_PROXY, each in upper case before
// lower case. A scheme's own variable wins over ALL_PROXY; a value without a
// scheme is taken as an http proxy; a value that is not a usable proxy URL
// counts as unset.
ProxySettings proxy_settings_from_env();

// The proxy for a request to `host` (as in a normalised URL) over `scheme`,
// or an empty text to connect directly. NO_PROXY entries match a host
// exactly, any of its subdomains ("example.com" and ".example.com" both cover
// "a.example.com"), an IP address or a network in CIDR form; "*" matches all.
std::string proxy_for(const ProxySettings& proxies, std::string_view scheme, std::string_view host);

// A client: the settings every request of one operation shares. Each caller
// makes its own; nothing of it is kept between operations.
struct HttpClient {
  ProxySettings proxies;
};

// Makes a client, or fails with "builder error".
Result<HttpClient> http_client();

// Parses a request URL and prints it the way a WHATWG URL parser does (lower-
// case scheme and host, default port dropped, dot segments resolved, "/" for
// an empty path, unsafe characters percent-encoded). A URL that cannot be
// parsed fails with "builder error"; one whose scheme is not http or https
// (a file URL, for one) with "builder error for url ({})".
Result<std::string> parse_request_url(std::string_view url);

// The final response head, after redirects.
struct ResponseHead {
  int status = 0;
  // The server's reason phrase when it differs from the standard phrase of the
  // status, else the standard phrase, else "<unknown status code>".
  std::string reason;
  std::string url;  // the final URL, normalised
  std::optional<std::uint64_t> content_length;
};

// "HTTP status client error ({} {}) for url ({})" for 400 to 499, "HTTP status
// server error (…)" for 500 to 599; nothing for any other status.
std::optional<ChainedError> status_error(const ResponseHead& head);

// What a caller does with a response: it looks at the final head, then takes
// the body piece by piece. Either callback may stop the transfer with an error
// of its own; the rest of the body is then never read.
struct ResponseReader {
  std::function<Status(const ResponseHead&)> on_head;
  std::function<Status(std::span<const std::uint8_t>)> on_piece;
};

// Why a GET ended early. Callers word each kind differently.
struct GetFailure {
  enum class Kind {
    kRequest,  // no final response head: the client's builder, send or redirect error
    kReader,   // a reader callback stopped the transfer: its own error, unchanged
    kBody,     // the body broke off: "error decoding response body" (transport's cause)
  };
  Kind kind;
  ChainedError error;
};

// Sends a GET for `url`, follows redirects, hands the final head and then each
// piece of the body to `reader`. Nothing when the body was read to its end.
// Blocks the calling thread for the whole transfer.
std::optional<GetFailure> http_get(const HttpClient& client, std::string_view url,
                                   const ResponseReader& reader);

}  // namespace tarn
