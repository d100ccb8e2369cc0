#pragma once

// The bare floors shared by the benchmarks: a message handler with reply that answers every
// message with a fixed string, in the sender's own script context; and a scheme handler that
// answers every request at once.

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

namespace tessfold::bench {

inline gboolean on_echo_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer) noexcept {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "Hello, bench!");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// Answers every request at once: a preflight with the same allowances as the command
// transport; anything else by sending its body back as JSON or, when `wire_reply` is given,
// with that text and the transport's response headers.
inline void on_echo_request(WebKitURISchemeRequest* request, gpointer wire_reply) noexcept {
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = request_headers == nullptr
                           ? nullptr
                           : soup_message_headers_get_one(request_headers, "Origin");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              origin == nullptr ? "*" : origin);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  auto* body = new std::string();
  guint status = 200;
  if (method != nullptr && g_str_equal(method, "OPTIONS")) {
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
    status = 204;
  } else if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
    char chunk[65536];
    gssize got = 0;
    while ((got = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr)) > 0) {
      body->append(chunk, static_cast<std::size_t>(got));
    }
    g_object_unref(in);
    if (wire_reply != nullptr) {
      soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Casement-Response");
      soup_message_headers_append(headers, "Casement-Response", "ok");
      *body = static_cast<const char*>(wire_reply);
    }
  }
  soup_message_headers_append(headers, "Content-Type", "application/json");
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace tessfold::bench
