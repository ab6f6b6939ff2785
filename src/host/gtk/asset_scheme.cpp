#include "host/gtk/asset_scheme.h"

#include <libsoup/soup.h>

namespace tarn::host::gtk {
namespace {

constexpr std::string_view kScheme = "tarn";
constexpr std::string_view kOrigin = "tarn://localhost";

void free_string(gpointer text) {
  delete static_cast<std::string*>(text);
}

void respond(WebKitURISchemeRequest* request, guint status, const char* reason,
             std::string_view mime_type, std::string body, const std::string& policy) {
  // The body moves into a heap string that the GBytes frees through free_string when its last
  // reference goes, so the bytes outlive this call while the stream is still read.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), free_string, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string type(mime_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The type goes into the headers as well: without it there, fetch() sees
  // no Content-Type at all.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only the references this function created are dropped here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // A null path becomes empty, which matches no asset and leads to a 404.
  const std::string_view path = raw_path != nullptr ? raw_path : "";
  const std::string policy = content_security_policy(context, path);
  // A URL of another origin gets a 404 even when its path names an embedded file.
  const EmbeddedAsset* asset = is_app_url(webkit_uri_scheme_request_get_uri(request))
                                   ? find_asset(context.assets, path)
                                   : nullptr;
  if (asset == nullptr) {
    respond(request, 404, "Not Found", "text/plain", "", policy);
    return;
  }
  Result<std::string> bytes = decompress_asset(*asset);
  if (!bytes) {
    respond(request, 500, "Internal Server Error", "text/plain", bytes.error().chain_text(),
            policy);
    return;
  }
  respond(request, 200, "OK", asset->mime_type, std::move(bytes).value(), policy);
}

}  // namespace

std::string app_url(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  return std::string(kOrigin) + "/" + std::string(path);
}

bool is_app_url(std::string_view url) {
  return url.starts_with(kOrigin) && url.substr(kOrigin.size()).starts_with('/');
}

void serve_embedded_assets(WebKitWebContext* web_context, const AppContext& context) {
  const std::string scheme(kScheme);
  // const is cast away only to fit the callback's data pointer; serve reads the context as const,
  // and with no destroy function the caller keeps ownership.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve,
                                         const_cast<AppContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tarn::host::gtk
