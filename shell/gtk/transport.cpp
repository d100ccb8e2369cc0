#include "shell/gtk/transport.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shell/bridge/local_origin.hpp"
#include "shell/bridge/page_scripts.hpp"
#include "shell/bridge/request.hpp"
#include "shell/core/app.hpp"
#include "shell/gtk/large_buffers.hpp"

namespace casement::gtk {
namespace {

// Sends `body` as the response; the engine reads it from the bytes given, which it owns.
void finish(WebKitURISchemeRequest* request, guint status, std::string_view content_type,
            const HeaderList& headers, GBytes* body) {
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  // Pages read the type from the headers, so it travels there as well as in the response.
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool has_type = false;
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    has_type = has_type || g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0;
  }
  if (!has_type) {
    soup_message_headers_append(soup_headers, "Content-Type", std::string(content_type).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The answer's body is handed to the engine as it is, not copied.
void finish(WebKitURISchemeRequest* request, HttpAnswer answer) {
  const std::string content_type(answer.content_type());
  auto* body = new std::string(std::move(answer.body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      body));
  finish(request, static_cast<guint>(answer.status), content_type, answer.headers, bytes.get());
}

// The headers the request layer reads, looked up by name: listing every header the engine
// added costs a call a few microseconds more.
HeaderList request_headers(WebKitURISchemeRequest* request) {
  HeaderList out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return out;
  out.reserve(scheme_request_header_names.size());
  for (const std::string_view name : scheme_request_header_names) {
    if (const char* value = soup_message_headers_get_one(headers, name.data())) {
      out.emplace_back(name, value);
    }
  }
  return out;
}

// A request body as read, with room past its end for the JSON reader to read it in place.
struct RequestBody {
  GCharPtr data;
  std::size_t size = 0;
  std::size_t capacity = 0;
};

// Reads the request body, stopping one byte past the layer's limit; nothing when the engine
// cannot deliver it. Each read goes straight into the body, which grows by reallocation: a
// large block is remapped, not copied, and none of it is touched before it is read into.
std::optional<RequestBody> read_body(WebKitURISchemeRequest* request) {
  auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  RequestBody body;
  if (!stream) return body;
  constexpr std::size_t chunk = 65536;
  while (body.size <= max_request_size) {
    if (body.capacity < body.size + chunk) {
      body.capacity = std::max(body.size + chunk, body.capacity * 2);
      body.data.reset(static_cast<char*>(g_realloc(body.data.release(), body.capacity)));
    }
    GError* raw_error = nullptr;
    const gssize got = g_input_stream_read(stream.get(), body.data.get() + body.size,
                                           body.capacity - body.size, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    body.size += static_cast<std::size_t>(got);
  }
  return body;
}

// Finishes a scheme request exactly once: with the handler's reply, or, when the responder
// is dropped unanswered (a wrong invocation key), with an empty answer that carries no
// response header, so the page's promise stays pending but the engine's request completes.
class SchemeReply {
 public:
  SchemeReply(WebKitURISchemeRequest* request, std::string origin)
      : m_request(GObjectPtr<WebKitURISchemeRequest>::ref(request)), m_origin(std::move(origin)) {}
  SchemeReply(const SchemeReply&) = delete;
  SchemeReply& operator=(const SchemeReply&) = delete;
  ~SchemeReply() {
    if (!m_answered) finish(m_request.get(), scheme_no_reply(m_origin));
  }

  void answer(const InvokeResponse& response) {
    if (std::exchange(m_answered, true)) return;
    HttpAnswer answer = encode_scheme_reply(response, m_origin);
    note_buffer(answer.body.size());
    finish(m_request.get(), std::move(answer));
  }

 private:
  GObjectPtr<WebKitURISchemeRequest> m_request;
  std::string m_origin;
  bool m_answered = false;
};

// Replies to the message channel with the layer's reply text.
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
    if (!m_answered) send(channel_no_reply());
    webkit_script_message_reply_unref(m_reply);
  }

  void answer(const InvokeResponse& response) {
    if (!m_answered) send(encode_channel_reply(response));
  }

 private:
  // The reply goes back as its JSON text, which the transport parses in one step: building it
  // here as a value tree costs the engine far more than the page's JSON.parse.
  void send(const std::string& text) {
    m_answered = true;
    note_buffer(text.size());
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(m_context.get(), text.c_str()));
    webkit_script_message_reply_return_value(m_reply, value.get());
  }

  WebKitScriptMessageReply* m_reply;
  GObjectPtr<JSCContext> m_context;
  bool m_answered = false;
};

// Requests and messages at least this large are decoded on a worker thread, and the calls
// that arrive after them wait their turn; smaller ones are decoded as they arrive.
constexpr std::size_t decode_away_size = std::size_t{1} << 20;

// A scheme request as it arrived, and what the request layer made of it.
struct SchemeCall {
  GObjectPtr<WebKitURISchemeRequest> request;
  HeaderList headers;
  std::string method;
  std::string uri;
  std::string label;
  std::optional<RequestBody> body;
  bool body_unreadable = false;
  std::optional<SchemeDecoded> decoded;

  // Touches nothing but this call's own fields, so it may run on any thread.
  void decode() {
    const SchemeRequest scheme_request{
        method,
        uri,
        headers,
        body ? std::span(reinterpret_cast<const std::uint8_t*>(body->data.get()), body->size)
             : std::span<const std::uint8_t>(),
        body_unreadable,
        /*body_missing=*/false,
        body ? body->capacity - body->size : 0};
    decoded = decode_scheme_request(scheme_request, tessfold::acl::native_platform);
    // The call holds what it needs of the body; a large one need not stay while it runs.
    body.reset();
  }
};

// A channel message as it arrived, with room behind its text, and what the layer made of it.
struct ChannelCall {
  GCharPtr text;
  std::size_t size = 0;
  std::string label;
  std::string origin;
  std::optional<ChannelDecoded> decoded;

  // Touches nothing but this call's own fields, so it may run on any thread.
  void decode() {
    decoded =
        decode_channel_message(std::string_view(text.get(), size), text ? json_read_padding : 0);
    text.reset();
  }
};

// Runs `work` on one of GLib's worker threads, then `done` on the main thread.
struct AwayJob {
  std::function<void()> work;
  std::function<void()> done;
};

void run_away(std::function<void()> work, std::function<void()> done) {
  auto* job = new AwayJob{std::move(work), std::move(done)};
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) noexcept {
        const std::unique_ptr<AwayJob> finished(static_cast<AwayJob*>(data));
        finished->done();
      },
      job);
  g_task_set_task_data(task, job, nullptr);
  g_task_run_in_thread(task, [](GTask* running, gpointer, gpointer data, GCancellable*) noexcept {
    static_cast<AwayJob*>(data)->work();
    g_task_return_boolean(running, TRUE);
  });
  g_object_unref(task);
}

// Decodes a call of `size` bytes as it arrives, or on a worker when it is large, then runs it
// in its turn.
template <typename Call>
void decode_in_turn(CallOrder& order, CallOrder::Ticket ticket, const std::shared_ptr<Call>& call,
                    std::size_t size, std::function<void()> run) {
  if (size >= decode_away_size) {
    run_away([call] { call->decode(); },
             [&order, ticket, run = std::move(run)] { order.ready(ticket, run); });
    return;
  }
  call->decode();
  order.ready(ticket, std::move(run));
}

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
  const auto response =
      serve_local_origin(*transport->m_app.context().assets, uri == nullptr ? "" : uri,
                         allow_origin, config.app.security);
  HeaderList headers;
  std::string content_type = "text/plain";
  for (const auto& header : response.headers) {
    if (header.name == "Content-Type") content_type = header.value;
    headers.emplace_back(header.name, header.value);
  }
  GBytesPtr body(g_bytes_new(response.body.data(), response.body.size()));
  finish(request, response.status, content_type, headers, body.get());
}

WebKitUserContentManager* Transport::content_manager(const std::string& label) {
  if (auto it = m_content_managers.find(label); it != m_content_managers.end()) {
    return it->second.get();
  }
  auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  g_object_set_data_full(G_OBJECT(manager.get()), "casement-label", g_strdup(label.c_str()),
                         g_free);
  const auto& definitions = m_app.context().config.app.windows;
  const auto definition = std::find_if(definitions.begin(), definitions.end(),
                                       [&](const auto& window) { return window.label == label; });
  const bool https = definition != definitions.end() && definition->use_https_scheme;
  for (const auto& script : m_app.page_scripts_for(label, https)) {
    auto user_script =
        webkit_user_script_new(script.source.c_str(),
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
  const auto* label =
      content == nullptr
          ? nullptr
          : static_cast<const char*>(g_object_get_data(G_OBJECT(content), "casement-label"));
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
  const CallOrder::Ticket ticket = transport->m_order.arrive();
  auto call = std::make_shared<SchemeCall>();
  call->request = GObjectPtr<WebKitURISchemeRequest>::ref(request);
  call->headers = request_headers(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  call->method = method == nullptr ? "" : method;
  call->uri = uri == nullptr ? "" : uri;
  call->label = view_label(webkit_uri_scheme_request_get_web_view(request));
  // Only a POST carries a body worth reading; the layer refuses every other method first.
  if (call->method == "POST") {
    call->body = read_body(request);
    call->body_unreadable = !call->body;
  }
  if (call->body) note_buffer(call->body->size);
  const auto run = [transport, call] {
    if (auto* answer = std::get_if<HttpAnswer>(&*call->decoded)) {
      finish(call->request.get(), std::move(*answer));
      return;
    }
    auto& invoke = std::get<InvokeRequest>(*call->decoded);
    invoke.window_label = call->label;
    invoke.webview_label = call->label;
    auto reply = std::make_shared<SchemeReply>(call->request.get(), invoke.page_url);
    transport->m_app.dispatch(invoke, transport->m_runtime,
                              [reply](InvokeResponse response) { reply->answer(response); });
    call->decoded.reset();
  };
  decode_in_turn(transport->m_order, ticket, call, call->body ? call->body->size : 0, run);
}

gboolean Transport::on_message(WebKitUserContentManager* manager, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self) noexcept {
  auto* transport = static_cast<Transport*>(self);
  auto answer = std::make_shared<MessageReply>(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    answer->answer(channel_not_text());
    return TRUE;
  }
  const CallOrder::Ticket ticket = transport->m_order.arrive();
  auto call = std::make_shared<ChannelCall>();
  call->text.reset(jsc_value_to_string(value));
  call->size = call->text ? std::strlen(call->text.get()) : 0;
  note_buffer(call->size);
  // With room behind it the reader reads the text in place. A large text's block is extended
  // where it lies, not copied.
  if (call->text) {
    call->text.reset(
        static_cast<char*>(g_realloc(call->text.release(), call->size + json_read_padding)));
  }
  const char* label =
      static_cast<const char*>(g_object_get_data(G_OBJECT(manager), "casement-label"));
  call->label = label == nullptr ? "" : label;
  // Taken as the message arrives: the view may have moved on by the time the call runs.
  call->origin = transport->message_origin(manager);
  const auto run = [transport, call, answer] {
    if (auto* refusal = std::get_if<InvokeResponse>(&*call->decoded)) {
      answer->answer(*refusal);
      return;
    }
    auto& invoke = std::get<InvokeRequest>(*call->decoded);
    invoke.window_label = call->label;
    invoke.webview_label = call->label;
    invoke.page_url = call->origin;
    transport->m_app.dispatch(invoke, transport->m_runtime,
                              [answer](InvokeResponse response) { answer->answer(response); });
    call->decoded.reset();
  };
  decode_in_turn(transport->m_order, ticket, call, call->size, run);
  return TRUE;
}

}  // namespace casement::gtk
