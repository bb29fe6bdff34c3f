#include <libsoup/soup.h>

#include "internal.hpp"

namespace platform::linux_backend {
namespace {

void answer(WebKitURISchemeRequest* request, gpointer data) {
  const auto* shared = static_cast<const Shared*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse response;
  if (shared->options.assets) {
    response = respond_to_asset_request(*shared->options.assets, uri ? uri : "",
                                        shared->options.content_security_policy);
  } else {
    response.status = 404;
    response.content_type = "text/plain";
    response.headers.emplace_back("Content-Type", response.content_type);
  }

  auto* body = new std::vector<std::uint8_t>(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer held) { delete static_cast<std::vector<std::uint8_t>*>(held); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  g_object_unref(stream);

  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  // A header map replaces the content type set above, so it carries Content-Type itself.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
}

}  // namespace

void register_asset_scheme(const std::shared_ptr<Shared>& shared) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(shared->context, scheme.c_str(), answer, shared.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shared->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace platform::linux_backend
