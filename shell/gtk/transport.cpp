#include "shell/gtk/transport.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/bridge/local_origin.hpp"
#include "shell/bridge/page_scripts.hpp"

namespace casement::gtk {
namespace {

constexpr const char* callback_header = "Casement-Callback";
constexpr const char* error_header = "Casement-Error";
constexpr const char* key_header = "Casement-Invoke-Key";
constexpr const char* response_header = "Casement-Response";
constexpr std::size_t max_body_size = std::size_t{64} << 20;

using Headers = std::vector<std::pair<std::string, std::string>>;

void finish(WebKitURISchemeRequest* request, guint status, const std::string& content_type,
            const Headers& headers, std::string_view body) {
  GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // Pages read the type from the headers, so it travels there as well as in the response.
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool has_type = false;
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    has_type = has_type || g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0;
  }
  if (!has_type) soup_message_headers_append(soup_headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

Headers cors_headers(SoupMessageHeaders* request_headers) {
  const char* origin =
      request_headers == nullptr ? nullptr : soup_message_headers_get_one(request_headers, "Origin");
  return {{"Access-Control-Allow-Origin", origin == nullptr ? "*" : origin},
          {"Access-Control-Expose-Headers", response_header}};
}

// The transport's own refusal of a request it cannot read, before any check. It carries the
// error response header, so the calling page's promise rejects with the text.
void refuse(WebKitURISchemeRequest* request, guint status, std::string_view text) {
  Headers headers = cors_headers(webkit_uri_scheme_request_get_http_headers(request));
  headers.emplace_back(response_header, "error");
  finish(request, status, "text/plain", headers, text);
}


std::optional<std::uint32_t> parse_id(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view view(text);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (ec != std::errc{} || end != view.data() + view.size() || view.empty()) return std::nullopt;
  return value;
}

// Reads the whole request body, or nothing when it exceeds the limit or cannot be read.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  std::string body;
  if (!stream) return body;
  std::array<char, 16384> chunk{};
  while (true) {
    GError* raw_error = nullptr;
    const gssize got =
        g_input_stream_read(stream.get(), chunk.data(), chunk.size(), nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (got < 0) return std::nullopt;
    if (got == 0) return body;
    if (body.size() + static_cast<std::size_t>(got) > max_body_size) return std::nullopt;
    body.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

std::string percent_decode(std::string_view text) {
  GCharPtr decoded(g_uri_unescape_string(std::string(text).c_str(), nullptr));
  return decoded ? std::string(decoded.get()) : std::string(text);
}

// Finishes a scheme request exactly once: with the handler's reply, or, when the responder
// is dropped unanswered (a wrong invocation key), with an empty answer that carries no
// response header, so the page's promise stays pending but the engine's request completes.
class SchemeReply {
 public:
  SchemeReply(WebKitURISchemeRequest* request, Headers cors)
      : m_request(GObjectPtr<WebKitURISchemeRequest>::ref(request)), m_cors(std::move(cors)) {}
  SchemeReply(const SchemeReply&) = delete;
  SchemeReply& operator=(const SchemeReply&) = delete;
  ~SchemeReply() {
    if (!m_answered) finish(m_request.get(), 403, "text/plain", m_cors, "");
  }

  void answer(const InvokeResponse& response) {
    if (std::exchange(m_answered, true)) return;
    Headers headers = m_cors;
    const bool ok = std::holds_alternative<InvokeOk>(response);
    headers.emplace_back(response_header, ok ? "ok" : "error");
    if (!ok) {
      finish(m_request.get(), 200, "application/json", headers,
             std::get<InvokeError>(response).value.dump());
      return;
    }
    const auto& body = std::get<InvokeOk>(response).body;
    if (const auto* json = std::get_if<JsonBody>(&body)) {
      finish(m_request.get(), 200, "application/json", headers,
             json->value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else if (const auto* text = std::get_if<TextBody>(&body)) {
      finish(m_request.get(), 200, "text/plain", headers, text->text);
    } else {
      const auto& bytes = std::get<BytesBody>(body).bytes;
      finish(m_request.get(), 200, "application/octet-stream", headers,
             std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  }

 private:
  GObjectPtr<WebKitURISchemeRequest> m_request;
  Headers m_cors;
  bool m_answered = false;
};

// Replies to the message channel: null for "no reply", else the reply record the transport
// script reads.
class MessageReply {
 public:
  // The reply value is built in the context of the message that arrived: a context of its own
  // per reply would be torn down while the engine still holds the value.
  MessageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : m_reply(webkit_script_message_reply_ref(reply)),
        m_context(GObjectPtr<JSCContext>::ref(context)) {}
  MessageReply(const MessageReply&) = delete;
  MessageReply& operator=(const MessageReply&) = delete;
  ~MessageReply() {
    if (!m_answered) send(nlohmann::json());
    webkit_script_message_reply_unref(m_reply);
  }

  void answer(const InvokeResponse& response) {
    if (m_answered) return;
    nlohmann::json record;
    if (const auto* error = std::get_if<InvokeError>(&response)) {
      record = {{"response", "error"}, {"kind", "json"}, {"body", error->value}};
    } else {
      const auto& body = std::get<InvokeOk>(response).body;
      if (const auto* json = std::get_if<JsonBody>(&body)) {
        record = {{"response", "ok"}, {"kind", "json"}, {"body", json->value}};
      } else if (const auto* text = std::get_if<TextBody>(&body)) {
        record = {{"response", "ok"}, {"kind", "text"}, {"body", text->text}};
      } else {
        record = {{"response", "ok"}, {"kind", "bytes"}, {"body", std::get<BytesBody>(body).bytes}};
      }
    }
    send(record);
  }

 private:
  void send(const nlohmann::json& record) {
    m_answered = true;
    const std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(m_context.get(), text.c_str()));
    webkit_script_message_reply_return_value(m_reply, value.get());
  }

  WebKitScriptMessageReply* m_reply;
  GObjectPtr<JSCContext> m_context;
  bool m_answered = false;
};

}  // namespace

void Transport::register_schemes(WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const std::string_view scheme : {ipc_scheme, local_scheme}) {
    const std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(context, std::string(ipc_scheme).c_str(), on_ipc_request,
                                         this, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(local_scheme).c_str(),
                                         on_local_request, this, nullptr);
}

void Transport::on_local_request(WebKitURISchemeRequest* request, gpointer self) noexcept {
  auto* transport = static_cast<Transport*>(self);
  const auto& config = transport->m_app.context().config;
  // Responses allow the origin of the requesting window's start page.
  const std::string label = view_label(webkit_uri_scheme_request_get_web_view(request));
  std::string allow_origin = std::string(local_scheme) + "://localhost";
  for (const auto& window : config.app.windows) {
    if (window.label != label) continue;
    if (const auto* external = std::get_if<tessfold::config::ExternalUrl>(&window.url)) {
      allow_origin = external->url.origin();
    }
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto response = serve_local_origin(*transport->m_app.context().assets,
                                           uri == nullptr ? "" : uri, allow_origin,
                                           config.app.security);
  Headers headers;
  std::string content_type = "text/plain";
  for (const auto& header : response.headers) {
    if (header.name == "Content-Type") content_type = header.value;
    headers.emplace_back(header.name, header.value);
  }
  finish(request, response.status, content_type, headers,
         std::string_view(reinterpret_cast<const char*>(response.body.data()), response.body.size()));
}

WebKitUserContentManager* Transport::content_manager(const std::string& label) {
  if (auto it = m_content_managers.find(label); it != m_content_managers.end()) {
    return it->second.get();
  }
  auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  g_object_set_data_full(G_OBJECT(manager.get()), "casement-label", g_strdup(label.c_str()), g_free);
  const auto& definitions = m_app.context().config.app.windows;
  const auto definition = std::find_if(definitions.begin(), definitions.end(),
                                       [&](const auto& window) { return window.label == label; });
  const bool https = definition != definitions.end() && definition->use_https_scheme;
  for (const auto& script : m_app.page_scripts_for(label, https)) {
    auto user_script = webkit_user_script_new(
        script.source.c_str(),
        script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                               : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager.get(), user_script);
    webkit_user_script_unref(user_script);
  }
  // Connect before registering, so no message can arrive unheard.
  g_signal_connect(manager.get(), "script-message-with-reply-received::casement",
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager.get(), "casement",
                                                                         nullptr);
  auto* raw = manager.get();
  m_content_managers.emplace(label, std::move(manager));
  return raw;
}

std::string Transport::view_label(WebKitWebView* view) {
  WebKitUserContentManager* content =
      view == nullptr ? nullptr : webkit_web_view_get_user_content_manager(view);
  const auto* label = content == nullptr ? nullptr
                                         : static_cast<const char*>(g_object_get_data(
                                               G_OBJECT(content), "casement-label"));
  return label == nullptr ? std::string() : std::string(label);
}

void Transport::attach(WebKitUserContentManager* manager, WebKitWebView* view) {
  g_object_set_data(G_OBJECT(manager), "casement-view", view);
}

std::string Transport::message_origin(WebKitUserContentManager* manager) {
  auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(manager), "casement-view"));
  // While a load is under way the committed address may already belong to the next document,
  // and a message still in flight from the previous one must not borrow its rights: such
  // calls are classified with no address at all, which counts as remote. Once the load has
  // finished, every message from the previous document has been handled.
  if (view == nullptr || webkit_web_view_is_loading(view)) return {};
  const char* uri = webkit_web_view_get_uri(view);
  return uri == nullptr ? std::string() : std::string(uri);
}

void Transport::on_ipc_request(WebKitURISchemeRequest* request, gpointer self) noexcept {
  auto* transport = static_cast<Transport*>(self);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const std::string method = webkit_uri_scheme_request_get_http_method(request) == nullptr
                                 ? std::string("GET")
                                 : webkit_uri_scheme_request_get_http_method(request);
  if (method == "OPTIONS") {
    Headers preflight = cors_headers(headers);
    preflight.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
    preflight.emplace_back("Access-Control-Allow-Headers", "*");
    finish(request, 204, "text/plain", preflight, "");
    return;
  }
  if (method != "POST") {
    refuse(request, 405, "the command transport accepts only POST requests");
    return;
  }
  if (headers == nullptr) {
    refuse(request, 400, "missing request headers");
    return;
  }
  const auto callback = parse_id(soup_message_headers_get_one(headers, callback_header));
  if (!callback) {
    refuse(request, 400, "missing or invalid Casement-Callback header");
    return;
  }
  const auto error = parse_id(soup_message_headers_get_one(headers, error_header));
  if (!error) {
    refuse(request, 400, "missing or invalid Casement-Error header");
    return;
  }
  const char* key = soup_message_headers_get_one(headers, key_header);
  if (key == nullptr) {
    refuse(request, 400, "missing Casement-Invoke-Key header");
    return;
  }
  // The engine sets Origin; the page cannot. It names the document that sent the request,
  // which the view's current address may no longer do.
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  if (origin == nullptr || std::string_view(origin).empty() || std::string_view(origin) == "null") {
    refuse(request, 400, "missing page origin");
    return;
  }
  auto body = read_body(request);
  if (!body) {
    refuse(request, 413, "request body too large or unreadable");
    return;
  }
  InvokeRequest invoke;
  const char* content_type = soup_message_headers_get_content_type(headers, nullptr);
  const std::string_view type = content_type == nullptr ? "" : content_type;
  if (type == "application/octet-stream") {
    invoke.payload = Bytes(body->begin(), body->end());
  } else if (type == "application/json") {
    auto parsed = nlohmann::json::parse(*body, nullptr, false);
    if (parsed.is_discarded()) {
      refuse(request, 400, "request body is not valid JSON");
      return;
    }
    invoke.payload = std::move(parsed);
  } else {
    refuse(request, 415, "request body must be application/json or application/octet-stream");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view command = path == nullptr ? "" : path;
  if (command.starts_with('/')) command.remove_prefix(1);
  invoke.cmd = percent_decode(command);
  invoke.callback = *callback;
  invoke.error = *error;
  invoke.page_url = origin;
  invoke.invoke_key = key;
  invoke.window_label = view_label(webkit_uri_scheme_request_get_web_view(request));
  invoke.webview_label = invoke.window_label;

  auto reply = std::make_shared<SchemeReply>(request, cors_headers(headers));
  transport->m_app.dispatch(invoke, transport->m_runtime,
                            [reply](InvokeResponse response) { reply->answer(response); });
}

gboolean Transport::on_message(WebKitUserContentManager* manager, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self) noexcept {
  auto* transport = static_cast<Transport*>(self);
  auto answer = std::make_shared<MessageReply>(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    answer->answer(error_text("message must be a JSON text"));
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  auto message = nlohmann::json::parse(text.get(), nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("cmd") ||
      !message["cmd"].is_string() || !message.contains("callback") ||
      !message["callback"].is_number_unsigned() || !message.contains("error") ||
      !message["error"].is_number_unsigned() || !message.contains("invokeKey") ||
      !message["invokeKey"].is_string()) {
    answer->answer(error_text("malformed message: cmd, callback, error and invokeKey are required"));
    return TRUE;
  }
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(manager), "casement-label"));
  InvokeRequest invoke;
  invoke.cmd = message["cmd"].get<std::string>();
  invoke.callback = message["callback"].get<std::uint32_t>();
  invoke.error = message["error"].get<std::uint32_t>();
  invoke.invoke_key = message["invokeKey"].get<std::string>();
  invoke.window_label = label == nullptr ? "" : label;
  invoke.webview_label = invoke.window_label;
  nlohmann::json payload = message.value("payload", nlohmann::json::object());
  if (message.value("payloadKind", "") == "bytes") {
    Bytes bytes;
    if (payload.is_array()) {
      for (const auto& item : payload) {
        if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) {
          answer->answer(error_text("malformed message: bytes payload must hold numbers 0 to 255"));
          return TRUE;
        }
        bytes.push_back(item.get<std::uint8_t>());
      }
    }
    invoke.payload = std::move(bytes);
  } else {
    invoke.payload = std::move(payload);
  }
  invoke.page_url = transport->message_origin(manager);
  transport->m_app.dispatch(invoke, transport->m_runtime,
                            [answer](InvokeResponse response) { answer->answer(response); });
  return TRUE;
}

}  // namespace casement::gtk
