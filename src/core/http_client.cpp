/*
 * Performs HTTP and HTTPS GET requests with libcurl and follows redirects itself, using one fresh
 * easy handle per hop. http_get first normalises the URL through parse_request_url. run_hop then
 * picks a proxy from the environment settings, honouring NO_PROXY, and trusts only the embedded
 * roots plus any test anchors. on_header and on_body feed the final response head and the body
 * pieces to a ResponseReader through a shared Exchange. A followed redirect aborts its hop at the
 * end of the head, and http_get resolves the Location against the current URL and loops, up to
 * MAX_REDIRECTS.
 */
#include "core/http_client.h"

#include <curl/curl.h>

#include <array>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "core/build_config.h"
#include "core/http_client_testing.h"
#include "core/utf8.h"
#include "platform/platform.h"

namespace tarn {
namespace {

// Outer message of each URL parsing or request set-up failure, with the specific cause chained
// beneath it.
constexpr std::string_view kBuilderError = "builder error";
constexpr std::string_view kDecodeError = "error decoding response body";
// Used as the reason when the server sent none and the status has no standard phrase.
constexpr std::string_view kUnknownStatus = "<unknown status code>";

// Only the disallowed-scheme error puts the URL into the outer message itself.
std::string builder_error_for(std::string_view url) {
  return "builder error for url (" + std::string(url) + ")";
}
std::string send_error_for(std::string_view url) {
  return "error sending request for url (" + std::string(url) + ")";
}
std::string redirect_error_for(std::string_view url) {
  return "error following redirect for url (" + std::string(url) + ")";
}

// Locale-independent: only A–Z change, so bytes from 0x80 up pass through untouched.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Strips only spaces and tabs, the optional whitespace around header values and NO_PROXY entries.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// ---- Curl's global state ---------------------------------------------------------

// curl_global_init is not safe to race; a function-local static runs it once.
CURLcode global_init() {
  // A function-local static is initialised once even when calls race. A failing code is cached
  // too, so later calls do not retry.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

// Test-only extra trust anchors. Deliberately leaked: the process may end
// while requests still run on other threads, so nothing may be destroyed.
std::mutex& anchors_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::string& extra_anchors() {
  static auto* anchors = new std::string;
  return *anchors;
}

// ---- Standard reason phrases -------------------------------------------------------

std::string_view standard_reason(int status) {
  // These phrases are compared with the one the server sent. An unlisted status yields an empty
  // view, which reason_for treats as having no standard phrase.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// A reason phrase is raw bytes from the network; the page needs text. Valid
// UTF-8 without control characters stays as sent, anything else is escaped.
std::string displayable_phrase(std::string_view sent) {
  // The phrase counts as plain only when find_utf8_fault reports nothing and no byte is a C0
  // control or DEL.
  bool plain = !find_utf8_fault(sent).has_value();
  for (const char c : sent) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) plain = false;
  }
  if (plain) return std::string(sent);
  std::string escaped;
  // Escaping is byte by byte. Each byte outside printable ASCII becomes \xNN, including the bytes
  // of valid multi-byte UTF-8 in a phrase that also holds a control; e.g. "Bad\r" gives "Bad\x0d".
  for (const char c : sent) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      escaped += c;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0xF];
    }
  }
  return escaped;
}

// A sent phrase that differs from the standard one wins. E.g. 404 with "Nope" gives "Nope", 404
// with "" gives "Not Found", and 599 with "" gives "<unknown status code>".
std::string reason_for(int status, std::string_view sent) {
  const std::string_view standard = standard_reason(status);
  if (!sent.empty() && sent != standard) return displayable_phrase(sent);
  if (!standard.empty()) return std::string(standard);
  return std::string(kUnknownStatus);
}

// ---- URLs -------------------------------------------------------------------------

// Owns a CURLU handle.
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// A text curl allocated.
std::optional<std::string> take_curl_text(char* text) {
  // Copies the text, then frees curl's allocation with curl_free; a null pointer gives nothing.
  if (text == nullptr) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

// Any curl error, such as a part the URL lacks, gives nothing.
std::optional<std::string> get_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  return take_curl_text(text);
}

// What a WHATWG parser does first: drop leading and trailing C0 controls and
// spaces, and every tab and line break inside.
std::string strip_url_noise(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string text;
  for (const char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  return text;
}

// The length of the URL's scheme before its ':', or 0 when it has none.
std::size_t scheme_length(std::string_view url) {
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (url.empty() || !alpha(url[0])) return 0;
  for (std::size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return i;
    if (!alpha(c) && !digit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

enum class EncodeSet { kPath, kQuery, kFragment };

// Percent-encodes the bytes a WHATWG serializer encodes in that part.
std::string percent_encode(std::string_view text, EncodeSet set) {
  // Each set encodes C0 controls, bytes above 0x7E, space, '"', '<' and '>'; path, query and
  // fragment each add their own characters. '%' itself is left alone, so existing escapes survive.
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    bool encode = byte < 0x20 || byte > 0x7E || c == ' ' || c == '"' || c == '<' || c == '>';
    if (set == EncodeSet::kFragment) encode = encode || c == '`';
    if (set == EncodeSet::kQuery) encode = encode || c == '#' || c == '\'';
    if (set == EncodeSet::kPath) {
      encode = encode || c == '#' || c == '?' || c == '`' || c == '{' || c == '}';
    }
    if (!encode) {
      out += c;
      continue;
    }
    // Upper-case hex, e.g. a space becomes %20.
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

// The serialization of a URL whose scheme this client does not speak, for the
// text of its builder error.
std::string foreign_url_text(const std::string& url, std::size_t scheme_end) {
  CurlUrl parsed(curl_url());
  if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
                    CURLUE_OK) {
    if (auto text = get_part(parsed.get(), CURLUPART_URL)) return *text;
  }
  return ascii_lower(std::string_view(url).substr(0, scheme_end)) + url.substr(scheme_end);
}

// A path with its percent-encoded dot segments ("%2e", ".%2E", …) written as
// plain dots, so that resolving dot segments treats them alike.
std::string plain_dot_segments(std::string_view path) {
  // Works segment by segment between slashes, comparing case-insensitively. E.g. "/a/%2E%2e/b"
  // gives "/a/../b", while other segments are copied with their original case.
  std::string out;
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string segment = ascii_lower(path.substr(0, slash));
    if (segment == "%2e") {
      out += '.';
    } else if (segment == ".%2e" || segment == "%2e." || segment == "%2e%2e") {
      out += "..";
    } else {
      out += path.substr(0, slash);
    }
    // The last segment has no slash after it, so the loop ends there.
    if (slash == std::string_view::npos) return out;
    out += '/';
    path.remove_prefix(slash + 1);
  }
}

// The chain text reads, e.g., "builder error: empty host".
ChainedError url_parse_error(std::string cause) {
  return ChainedError(std::string(kBuilderError), ChainedError(std::move(cause)));
}

// ---- Proxies ----------------------------------------------------------------------

// An IPv4 or IPv6 address as 16 bytes (IPv4 in the first four).
struct IpAddress {
  // For IPv4 only bytes 0–3 are used and v6 is false; IPv6 fills all 16 bytes in network order.
  std::array<std::uint8_t, 16> bytes{};
  bool v6 = false;
};

// Strict dotted quad: exactly four decimal parts of one to three digits, each at most 255, with
// nothing after. Leading zeros read as decimal, so "010" is 10, and "1.2.3.4567" fails at 456.
std::optional<IpAddress> parse_ipv4(std::string_view text) {
  IpAddress address;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    unsigned value = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    address.bytes[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

std::optional<IpAddress> parse_ipv6(std::string_view text) {
  // Groups before "::" go to head and groups after it to tail; an IPv4 tail counts as two groups.
  std::vector<std::uint16_t> head, tail;
  bool compressed = false;
  if (text.substr(0, 2) == "::") {
    compressed = true;
    text.remove_prefix(2);
  }
  std::optional<IpAddress> embedded_v4;
  while (!text.empty()) {
    std::vector<std::uint16_t>& groups = compressed ? tail : head;
    const std::size_t end = text.find(':');
    const std::string_view group = text.substr(0, end);
    if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
      embedded_v4 = parse_ipv4(group);
      if (!embedded_v4) return std::nullopt;
      text = {};
      break;
    }
    if (group.empty() || group.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : group) {
      const char lower = ascii_lower(c);
      if (lower >= '0' && lower <= '9') {
        value = value * 16 + static_cast<unsigned>(lower - '0');
      } else if (lower >= 'a' && lower <= 'f') {
        value = value * 16 + static_cast<unsigned>(lower - 'a' + 10);
      } else {
        return std::nullopt;
      }
    }
    groups.push_back(static_cast<std::uint16_t>(value));
    if (end == std::string_view::npos) {
      text = {};
    } else if (text.substr(end, 2) == "::") {
      // A second "::" is refused.
      if (compressed) return std::nullopt;
      compressed = true;
      text.remove_prefix(end + 2);
    } else {
      text.remove_prefix(end + 1);
      // A single trailing ':' leaves no group to read.
      if (text.empty()) return std::nullopt;
    }
  }
  const std::size_t groups = head.size() + tail.size() + (embedded_v4 ? 2 : 0);
  // Without "::" exactly eight groups are needed. With it there must be fewer than eight, since
  // "::" stands for at least one zero group.
  if (groups > 8 || (!compressed && groups != 8) || (compressed && groups == 8)) {
    return std::nullopt;
  }
  IpAddress address;
  address.v6 = true;
  std::size_t at = 0;
  for (const std::uint16_t g : head) {
    address.bytes[at++] = static_cast<std::uint8_t>(g >> 8);
    address.bytes[at++] = static_cast<std::uint8_t>(g & 0xFF);
  }
  // The tail is right-aligned: for "fe80::1" the head fills bytes 0–1 and the tail starts at byte
  // 14.
  at = 16 - (tail.size() + (embedded_v4 ? 2 : 0)) * 2;
  for (const std::uint16_t g : tail) {
    address.bytes[at++] = static_cast<std::uint8_t>(g >> 8);
    address.bytes[at++] = static_cast<std::uint8_t>(g & 0xFF);
  }
  if (embedded_v4) {
    for (std::size_t i = 0; i < 4; ++i) address.bytes[at++] = embedded_v4->bytes[i];
  }
  return address;
}

std::optional<IpAddress> parse_ip(std::string_view text) {
  // Brackets mark IPv6 only; unbracketed text is tried as IPv4 first, then as IPv6.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    return parse_ipv6(text.substr(1, text.size() - 2));
  }
  if (auto v4 = parse_ipv4(text)) return v4;
  return parse_ipv6(text);
}

// Whether a NO_PROXY entry written as an address or network covers `host`.
// Nothing when the entry is no address at all.
std::optional<bool> network_covers(std::string_view entry, const std::optional<IpAddress>& host) {
  std::string_view address_text = entry;
  std::optional<unsigned> prefix;
  if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
    address_text = entry.substr(0, slash);
    const std::string_view digits = entry.substr(slash + 1);
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    prefix = value;
  }
  const std::optional<IpAddress> network = parse_ip(address_text);
  if (!network) return std::nullopt;
  const unsigned bits = prefix.value_or(network->v6 ? 128 : 32);
  if (bits > (network->v6 ? 128u : 32u)) return std::nullopt;
  if (!host || host->v6 != network->v6) return false;
  for (unsigned bit = 0; bit < bits; ++bit) {
    // Bits are taken most significant first within each byte.
    const unsigned mask = 0x80u >> (bit % 8);
    if ((host->bytes[bit / 8] & mask) != (network->bytes[bit / 8] & mask)) return false;
  }
  return true;
}

// The entry is never empty here, because bypasses_proxy skips empty entries. With a leading dot
// the entry covers the bare domain and its subdomains. Without one it covers the same name or any
// name ending in '.' plus the entry, so "example.com" covers "a.example.com" but not
// "badexample.com".
bool domain_covers(std::string_view entry, std::string_view host) {
  if (entry == host) return true;
  if (entry.front() == '.') {
    return host == entry.substr(1) ||
           (host.size() > entry.size() && host.substr(host.size() - entry.size()) == entry);
  }
  return host.size() > entry.size() && host.substr(host.size() - entry.size()) == entry &&
         host[host.size() - entry.size() - 1] == '.';
}

// Entries are comma-separated, trimmed of spaces and tabs, and compared in lower case; "*"
// bypasses every host. Address entries can match only address hosts, and domain entries only host
// names.
bool bypasses_proxy(std::string_view no_proxy, std::string_view host) {
  const std::string lower_host = ascii_lower(host);
  const std::optional<IpAddress> host_ip = parse_ip(lower_host);
  while (!no_proxy.empty()) {
    const std::size_t comma = no_proxy.find(',');
    const std::string entry = ascii_lower(trim_ows(no_proxy.substr(0, comma)));
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (const std::optional<bool> covered = network_covers(entry, host_ip)) {
      if (*covered) return true;
      continue;
    }
    if (!host_ip && domain_covers(entry, lower_host)) return true;
  }
  return false;
}

// The proxy URL to hand curl for a variable's value, or an empty text when the
// value is no usable proxy.
std::string usable_proxy(const std::string& value) {
  // An empty value gives no proxy, so proxy_from_env moves on to the next variable.
  if (value.empty()) return {};
  std::string proxy = value.find("://") == std::string::npos ? "http://" + value : value;
  CurlUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, proxy.c_str(),
                              CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return {};
  }
  const std::optional<std::string> scheme = get_part(parsed.get(), CURLUPART_SCHEME);
  if (!scheme || !get_part(parsed.get(), CURLUPART_HOST)) return {};
  // Only these schemes are accepted. Any other scheme, or a URL without a host, leaves the
  // variable unused.
  if (*scheme != "http" && *scheme != "https" && *scheme != "socks5" && *scheme != "socks5h") {
    return {};
  }
  return proxy;
}

std::string proxy_from_env(const char* upper, const char* lower) {
  // The upper-case name is read first; an unusable value there falls through to the lower-case
  // one.
  for (const char* name : {upper, lower}) {
    if (std::optional<std::string> value = platform::get_env(name)) {
      std::string proxy = usable_proxy(*value);
      if (!proxy.empty()) return proxy;
    }
  }
  return {};
}

// ---- One request on its own curl handle -----------------------------------------

// Owns one easy handle and the header list it points to.
class CurlRequest {
 public:
  // curl_easy_init can return null; run_hop checks handle() before using it, and the destructor
  // skips a null handle.
  CurlRequest() : handle_(curl_easy_init()) {}
  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;
  ~CurlRequest() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
    if (headers_ != nullptr) curl_slist_free_all(headers_);
  }

  CURL* handle() const { return handle_; }
  const char* error_text() const { return error_buffer_.data(); }

  // Adds a request header; false when out of memory.
  bool add_header(const char* line) {
    // On failure curl_slist_append leaves the old list intact, and the destructor still frees it.
    curl_slist* grown = curl_slist_append(headers_, line);
    if (grown == nullptr) return false;
    headers_ = grown;
    return true;
  }
  curl_slist* headers() const { return headers_; }
  char* error_buffer() { return error_buffer_.data(); }

 private:
  CURL* handle_;
  curl_slist* headers_ = nullptr;
  // Zero-filled, so an empty first byte after the transfer means curl wrote no message.
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
};

// Only these statuses are followed; 300, 304 and 305 reach the reader as ordinary responses.
bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks of one request see and leave behind.
struct Exchange {
  CURL* handle = nullptr;
  const ResponseReader* reader = nullptr;
  std::string url;
  // The response block being read (a 1xx block is skipped).
  int status = 0;
  std::string sent_phrase;
  // The first Location header of the current block; later ones are ignored.
  std::optional<std::string> location;
  // Outcome.
  bool head_delivered = false;
  // Set when the hop ends at a followed redirect; run_hop checks it before any other outcome.
  std::optional<std::string> redirect_to;
  // The reader's error, which made a callback return 0 so that curl aborts.
  std::optional<ChainedError> stopped;
};

// Runs a reader callback; an escaping exception (out of memory while the body
// grows) becomes an error instead of unwinding through curl.
template <class Fn>
std::optional<ChainedError> call_reader(Fn&& fn) {
  // Only exceptions derived from std::exception are caught; their message becomes the error text.
  try {
    Status status = fn();
    if (!status) return status.error();
    return std::nullopt;
  } catch (const std::exception& e) {
    return ChainedError(e.what());
  }
}

// Values from an earlier 1xx block are reset here. E.g. "HTTP/1.1 404 Not Found" gives 404 and
// "Not Found", while "HTTP/2 200" gives 200 and no phrase. At most three digits are read.
void read_status_line(Exchange& exchange, std::string_view line) {
  // "HTTP/1.1 404 Not Found"; curl has already checked its form.
  exchange.status = 0;
  exchange.sent_phrase.clear();
  exchange.location.reset();
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = line.substr(space + 1);
  int status = 0;
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
    status = status * 10 + (rest[digits] - '0');
    ++digits;
  }
  exchange.status = status;
  rest.remove_prefix(digits);
  if (!rest.empty() && rest.front() == ' ') exchange.sent_phrase = std::string(rest.substr(1));
}

// curl passes each header line with its line break. Returning its length continues the transfer,
// and returning 0 aborts it.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  // Lines after the final head are trailer fields: they carry no data.
  if (exchange.head_delivered) return length;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  // A status line starts each response block, interim 1xx ones included.
  if (line.substr(0, 5) == "HTTP/") {
    read_status_line(exchange, line);
    return length;
  }
  if (!line.empty()) {
    // Names match case-insensitively; only the first Location in a block is kept.
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && !exchange.location &&
        equals_ignoring_case(line.substr(0, colon), "location")) {
      exchange.location = std::string(trim_ows(line.substr(colon + 1)));
    }
    return length;
  }

  // The blank line that ends a response head.
  if (exchange.status >= 100 && exchange.status < 200) return length;
  // Interim 1xx blocks have already returned above, to await the next status line. A followed
  // redirect with a Location ends the hop here by returning 0, so curl aborts with a write error
  // that run_hop ignores because it checks redirect_to first.
  if (is_followed_redirect(exchange.status) && exchange.location) {
    // The redirect is followed on a new handle; its body is not wanted.
    exchange.redirect_to = exchange.location;
    return 0;
  }
  ResponseHead head;
  head.status = exchange.status;
  head.reason = reason_for(exchange.status, exchange.sent_phrase);
  head.url = exchange.url;
  // Stays -1, leaving content_length empty, when no length was announced.
  curl_off_t length_announced = -1;
  if (curl_easy_getinfo(exchange.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length_announced) ==
          CURLE_OK &&
      length_announced >= 0) {
    head.content_length = static_cast<std::uint64_t>(length_announced);
  }
  // Set before on_head runs, so body pieces flow only after a delivered head and any later header
  // lines count as trailers.
  exchange.head_delivered = true;
  exchange.stopped = call_reader([&] { return exchange.reader->on_head(head); });
  return exchange.stopped ? 0 : length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  // Bytes before the final head are dropped, and a zero-length piece is not passed on.
  if (length == 0 || !exchange.head_delivered) return length;
  const std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(data), length);
  exchange.stopped = call_reader([&] { return exchange.reader->on_piece(piece); });
  // After a reader error, returning 0 aborts the transfer.
  return exchange.stopped ? 0 : length;
}

// Applies every fixed setting. Fails only when curl refuses one.
CURLcode configure(CurlRequest& request, Exchange& exchange, const std::string& proxy,
                   const std::string& trust) {
  // Each option is set, in order, while the array is built, and the code of the first refused one
  // is returned.
  CURL* h = request.handle();
  // CURL_BLOB_COPY makes curl keep its own copy of the bundle, so the same blob serves both the
  // server and the proxy.
  curl_blob ca_blob{const_cast<char*>(trust.data()), trust.size(), CURL_BLOB_COPY};
  const auto set = [&](CURLoption option, auto value) {
    return curl_easy_setopt(h, option, value);
  };
  // A TLS library without CA directories (Windows' Schannel) refuses the
  // option outright; it then has no directory to clear either.
  const auto clear_ca_directory = [&](CURLoption option) {
    const CURLcode code = curl_easy_setopt(h, option, static_cast<const char*>(nullptr));
    return code == CURLE_NOT_BUILT_IN ? CURLE_OK : code;
  };
  const CURLcode codes[] = {
      set(CURLOPT_ERRORBUFFER, request.error_buffer()),
      set(CURLOPT_URL, exchange.url.c_str()),
      set(CURLOPT_HTTPGET, 1L),
      set(CURLOPT_PROTOCOLS_STR, "http,https"),
      set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
      // Redirects are followed here, one handle per hop, so that only the
      // redirect statuses are followed and each hop chooses its own proxy.
      set(CURLOPT_FOLLOWLOCATION, 0L),
      set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
      set(CURLOPT_USERAGENT, USER_AGENT.data()),
      set(CURLOPT_HTTPHEADER, request.headers()),
      set(CURLOPT_HTTP_CONTENT_DECODING, 0L),
      set(CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS),
      set(CURLOPT_TIMEOUT, 0L),
      set(CURLOPT_TCP_KEEPALIVE, 1L),
      set(CURLOPT_TCP_KEEPIDLE, 15L),
      set(CURLOPT_TCP_KEEPINTVL, 15L),
      set(CURLOPT_NOSIGNAL, 1L),
      set(CURLOPT_FORBID_REUSE, 1L),
      set(CURLOPT_FRESH_CONNECT, 1L),
      set(CURLOPT_BUFFERSIZE, 64L * 1024),
      // Trust the embedded roots and nothing else: no CA file or directory
      // compiled into curl, and no variable read by OpenSSL.
      set(CURLOPT_SSL_VERIFYPEER, 1L),
      set(CURLOPT_SSL_VERIFYHOST, 2L),
      set(CURLOPT_CAINFO, static_cast<const char*>(nullptr)),
      clear_ca_directory(CURLOPT_CAPATH),
      set(CURLOPT_CAINFO_BLOB, &ca_blob),
      set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L),
      set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L),
      set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr)),
      clear_ca_directory(CURLOPT_PROXY_CAPATH),
      set(CURLOPT_PROXY_CAINFO_BLOB, &ca_blob),
      // Certificates are checked against the embedded roots alone, as with
      // OpenSSL: Windows' Schannel would also ask the network whether they
      // were revoked, and fail wherever that answer cannot be had.
      set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE)),
      set(CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE)),
      // The proxy was chosen from the environment already; an explicit value
      // (empty for none) keeps curl from reading the environment itself.
      set(CURLOPT_PROXY, proxy.c_str()),
      set(CURLOPT_NOPROXY, ""),
      set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
      set(CURLOPT_HEADERFUNCTION, &on_header),
      set(CURLOPT_HEADERDATA, static_cast<void*>(&exchange)),
      set(CURLOPT_WRITEFUNCTION, &on_body),
      set(CURLOPT_WRITEDATA, static_cast<void*>(&exchange)),
  };
  for (const CURLcode code : codes) {
    if (code != CURLE_OK) return code;
  }
  return CURLE_OK;
}

// The embedded bundle, followed after a newline by any test anchors, read under the same mutex the
// setter takes.
std::string trust_anchors() {
  std::string trust(build_config::ca_bundle());
  std::lock_guard<std::mutex> lock(anchors_mutex());
  if (!extra_anchors().empty()) trust += "\n" + extra_anchors();
  return trust;
}

// Empty when curl cannot parse the URL; proxy_for then matches NO_PROXY against an empty host.
std::string host_of(const std::string& url) {
  CurlUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  return get_part(parsed.get(), CURLUPART_HOST).value_or("");
}

// The URLs passed here come from parse_request_url, so the scheme is lower case and ends at the
// first ':'.
std::string scheme_of(const std::string& url) {
  return url.substr(0, url.find(':'));
}

// How one hop of a GET ended.
struct Hop {
  // Neither set means the hop delivered its response to the reader in full.
  std::optional<GetFailure> failure;
  std::optional<std::string> redirect_to;
};

// Creates, configures and performs one request; its handle and headers are released when it
// returns.
Hop run_hop(const HttpClient& client, const std::string& url, const ResponseReader& reader) {
  CurlRequest request;
  // A missing handle or header list is reported as a request failure under "builder error".
  if (request.handle() == nullptr || !request.add_header("Accept: */*")) {
    return {GetFailure{GetFailure::Kind::kRequest,
                       url_parse_error("cannot create a request: out of memory")},
            std::nullopt};
  }
  Exchange exchange;
  exchange.handle = request.handle();
  exchange.reader = &reader;
  exchange.url = url;
  // The proxy is chosen per hop, so a redirect to another host or scheme gets its own.
  const std::string proxy = proxy_for(client.proxies, scheme_of(url), host_of(url));
  const std::string trust = trust_anchors();
  if (const CURLcode code = configure(request, exchange, proxy, trust); code != CURLE_OK) {
    return {GetFailure{GetFailure::Kind::kRequest, url_parse_error(curl_easy_strerror(code))},
            std::nullopt};
  }

  const CURLcode code = curl_easy_perform(request.handle());
  // The order matters: both a followed redirect and a reader error abort the transfer and make
  // curl fail. These checks keep those outcomes from being reported as transfer errors.
  if (exchange.redirect_to) return {std::nullopt, exchange.redirect_to};
  if (exchange.stopped) return {GetFailure{GetFailure::Kind::kReader, *exchange.stopped}, {}};
  // curl's detailed error buffer is preferred over the generic text for the code.
  const std::string cause = request.error_text()[0] != '\0' ? std::string(request.error_text())
                                                            : std::string(curl_easy_strerror(code));
  if (!exchange.head_delivered) {
    const std::string why = code == CURLE_OK ? "the server sent no response" : cause;
    return {GetFailure{GetFailure::Kind::kRequest,
                       ChainedError(send_error_for(url), ChainedError(why))},
            std::nullopt};
  }
  // The head arrived but the body broke off; the kind kBody lets callers tell this apart.
  if (code != CURLE_OK) {
    return {GetFailure{GetFailure::Kind::kBody,
                       ChainedError(std::string(kDecodeError), ChainedError(cause))},
            std::nullopt};
  }
  return {};
}

// Resolves a Location header against the URL that sent it.
Result<std::string> resolve_location(const std::string& base, std::string_view location) {
  // The steps: strip noise, turn backslashes before any query into slashes, and percent-encode
  // spaces, controls and non-ASCII bytes (e.g. "/a b" becomes "/a%20b"). Then resolve against the
  // base with curl and normalise the result like any request URL.
  std::string reference = strip_url_noise(location);
  // Backslashes count as slashes before the query, as in any http URL; bytes
  // curl refuses in a reference are percent-encoded first.
  const std::size_t query_or_fragment = reference.find_first_of("?#");
  for (std::size_t i = 0; i < reference.size() && i < query_or_fragment; ++i) {
    if (reference[i] == '\\') reference[i] = '/';
  }
  std::string encoded;
  for (const char c : reference) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    } else {
      encoded += c;
    }
  }
  CurlUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) {
    return ChainedError("invalid base URL");
  }
  // CURLU_NON_SUPPORT_SCHEME lets curl accept a Location with any scheme. parse_request_url below
  // then refuses it with the scheme error, under "cannot follow the redirect to …".
  if (const CURLUcode code =
          curl_url_set(parsed.get(), CURLUPART_URL, encoded.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return ChainedError("invalid redirect location \"" + std::string(location) +
                        "\": " + curl_url_strerror(code));
  }
  const std::optional<std::string> target = get_part(parsed.get(), CURLUPART_URL);
  if (!target) return ChainedError("invalid redirect location \"" + std::string(location) + "\"");
  Result<std::string> normalised = parse_request_url(*target);
  if (!normalised) {
    return ChainedError("cannot follow the redirect to \"" + std::string(location) + "\"",
                        normalised.error());
  }
  return normalised;
}

}  // namespace

// ---- Public interface --------------------------------------------------------------

void set_extra_trust_anchors_for_testing(std::string pem) {
  // Replaces any earlier anchors; an empty text removes them.
  std::lock_guard<std::mutex> lock(anchors_mutex());
  extra_anchors() = std::move(pem);
}

ProxySettings proxy_settings_from_env() {
  ProxySettings proxies;
  const std::string all = proxy_from_env("ALL_PROXY", "all_proxy");
  proxies.http = proxy_from_env("HTTP_PROXY", "http_proxy");
  if (proxies.http.empty()) proxies.http = all;
  proxies.https = proxy_from_env("HTTPS_PROXY", "https_proxy");
  if (proxies.https.empty()) proxies.https = all;
  std::optional<std::string> no_proxy = platform::get_env("NO_PROXY");
  if (!no_proxy) no_proxy = platform::get_env("no_proxy");
  proxies.no_proxy = no_proxy.value_or("");
  return proxies;
}

std::string proxy_for(const ProxySettings& proxies, std::string_view scheme,
                      std::string_view host) {
  // https uses the https proxy. Every other scheme starts from the http one but gets no proxy
  // unless it is http.
  const std::string& proxy = scheme == "https" ? proxies.https : proxies.http;
  if (proxy.empty() || (scheme != "http" && scheme != "https")) return {};
  if (bypasses_proxy(proxies.no_proxy, host)) return {};
  return proxy;
}

Result<HttpClient> http_client() {
  if (const CURLcode code = global_init(); code != CURLE_OK) {
    return ChainedError(std::string(kBuilderError), ChainedError(curl_easy_strerror(code)));
  }
  // The proxy variables are read once, when the client is made.
  return HttpClient{proxy_settings_from_env()};
}

Result<std::string> parse_request_url(std::string_view raw) {
  if (global_init() != CURLE_OK) return url_parse_error("cannot initialise the URL parser");
  const std::string url = strip_url_noise(raw);
  const std::size_t scheme_end = scheme_length(url);
  // E.g. "//host/x" or "/x" fails here.
  if (scheme_end == 0) return url_parse_error("relative URL without a base");
  const std::string scheme = ascii_lower(std::string_view(url).substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") {
    return ChainedError(builder_error_for(foreign_url_text(url, scheme_end)),
                        ChainedError("URL scheme is not allowed"));
  }

  // The parts, split the way a special URL splits: any run of slashes or
  // backslashes after the scheme, backslashes as slashes up to the query.
  std::string rest = url.substr(scheme_end + 1);
  const std::size_t query_or_fragment = rest.find_first_of("?#");
  for (std::size_t i = 0; i < rest.size() && i < query_or_fragment; ++i) {
    if (rest[i] == '\\') rest[i] = '/';
  }
  const std::size_t authority_start = rest.find_first_not_of('/');
  if (authority_start == std::string::npos) return url_parse_error("empty host");
  rest.erase(0, authority_start);
  // The authority ends at the first '/', '?' or '#', or at the end of the text.
  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string authority = rest.substr(0, authority_end);
  std::string_view tail = std::string_view(rest).substr(authority_end);
  // The fragment is split off before the query, so a '?' inside the fragment stays there.
  const std::size_t fragment_start = tail.find('#');
  const std::optional<std::string_view> fragment =
      fragment_start == std::string_view::npos
          ? std::nullopt
          : std::optional<std::string_view>(tail.substr(fragment_start + 1));
  tail = tail.substr(0, fragment_start);
  const std::size_t query_start = tail.find('?');
  const std::optional<std::string_view> query =
      query_start == std::string_view::npos
          ? std::nullopt
          : std::optional<std::string_view>(tail.substr(query_start + 1));
  const std::string_view path = tail.substr(0, query_start);

  // Host names are case-insensitive and printed in lower case.
  const std::size_t at = authority.rfind('@');
  // Only the part after the last '@' is lowered, so user and password keep their case.
  for (std::size_t i = at == std::string::npos ? 0 : at + 1; i < authority.size(); ++i) {
    authority[i] = ascii_lower(authority[i]);
  }
  // Query and fragment stay out of the text given to curl and are added back, with their own
  // encoding, after curl prints it.
  const std::string rebuilt =
      scheme + "://" + authority + plain_dot_segments(percent_encode(path, EncodeSet::kPath));

  CurlUrl parsed(curl_url());
  if (!parsed) return url_parse_error("out of memory");
  if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, rebuilt.c_str(), 0);
      code != CURLUE_OK) {
    return url_parse_error(curl_url_strerror(code));
  }
  // CURLU_NO_DEFAULT_PORT drops a port equal to the scheme's default, e.g. :443 for https.
  // CURLU_PUNYCODE prints an internationalised host in ASCII form.
  std::optional<std::string> text =
      get_part(parsed.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT | CURLU_PUNYCODE);
  // Without IDN support at hand the host stays in Unicode.
  if (!text) text = get_part(parsed.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!text) return url_parse_error("the URL cannot be printed");
  // curl drops an empty query or fragment; a WHATWG parser keeps the marker.
  if (query) *text += "?" + percent_encode(*query, EncodeSet::kQuery);
  if (fragment) *text += "#" + percent_encode(*fragment, EncodeSet::kFragment);
  return *text;
}

std::optional<ChainedError> status_error(const ResponseHead& head) {
  const char* range = nullptr;
  if (head.status >= 400 && head.status <= 499) range = "client";
  if (head.status >= 500 && head.status <= 599) range = "server";
  if (range == nullptr) return std::nullopt;
  return ChainedError("HTTP status " + std::string(range) + " error (" +
                      std::to_string(head.status) + " " + head.reason + ") for url (" + head.url +
                      ")");
}

std::optional<GetFailure> http_get(const HttpClient& client, std::string_view url,
                                   const ResponseReader& reader) {
  Result<std::string> current = parse_request_url(url);
  if (!current) return GetFailure{GetFailure::Kind::kRequest, current.error()};
  // With MAX_REDIRECTS at N, at most N+1 hops run: N redirects are followed, and a redirect on the
  // last hop ends in "too many redirects".
  for (int redirects = 0; redirects <= MAX_REDIRECTS; ++redirects) {
    Hop hop = run_hop(client, *current, reader);
    // Without a redirect this returns the hop's failure, or nothing when the hop succeeded.
    if (!hop.redirect_to) return std::move(hop.failure);
    if (redirects == MAX_REDIRECTS) break;
    // Relative locations resolve against the URL of the hop that sent them.
    Result<std::string> next = resolve_location(*current, *hop.redirect_to);
    if (!next) {
      return GetFailure{GetFailure::Kind::kRequest,
                        ChainedError(redirect_error_for(*current), next.error())};
    }
    current = std::move(next);
  }
  return GetFailure{GetFailure::Kind::kRequest,
                    ChainedError(redirect_error_for(*current), ChainedError("too many redirects"))};
}

}  // namespace tarn
