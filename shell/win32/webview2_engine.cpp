#include "shell/win32/webview2_engine.hpp"

#include <shlwapi.h>

#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/window_definition.hpp"
#include "shell/bridge/local_origin.hpp"
#include "shell/bridge/page_scripts.hpp"
#include "shell/bridge/request.hpp"
#include "shell/core/app.hpp"
#include "shell/platform/runtime.hpp"
#include "shell/win32/webview2_loader.hpp"
#include "shell/win32/webview_runtime.hpp"

namespace casement::win32 {
namespace {

using namespace webview2;

// The origin the local origin's answers allow: the window's start page's.
std::string start_page_origin(const tessfold::config::WindowDefinition& definition) {
  if (const auto* external = std::get_if<tessfold::config::ExternalUrl>(&definition.url)) {
    return external->url.origin();
  }
  return to_utf8(scheme_host(local_scheme, definition.use_https_scheme));
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    default: return status >= 500 ? "Internal Server Error" : "";
  }
}

// A string out-parameter of the engine as UTF-8, with `room` bytes of capacity past its end;
// nothing when the call failed.
template <typename Getter>
std::optional<std::string> engine_text(Getter getter, std::size_t room = 0) {
  CoTaskString text;
  if (FAILED(getter(text.put()))) return std::nullopt;
  return to_utf8(text.get() == nullptr ? L"" : text.get(), room);
}

HeaderList request_headers(ICoreWebView2WebResourceRequest* request) {
  HeaderList headers;
  ComPtr<ICoreWebView2HttpRequestHeaders> collection;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
  if (FAILED(request->get_Headers(collection.put())) || !collection ||
      FAILED(collection->GetIterator(iterator.put())) || !iterator) {
    return headers;
  }
  BOOL has = FALSE;
  while (SUCCEEDED(iterator->get_HasCurrentHeader(&has)) && has) {
    CoTaskString name;
    CoTaskString value;
    if (SUCCEEDED(iterator->GetCurrentHeader(name.put(), value.put())) && name) {
      headers.emplace_back(to_utf8(name.get()), value ? to_utf8(value.get()) : std::string());
    }
    BOOL next = FALSE;
    if (FAILED(iterator->MoveNext(&next)) || !next) break;
  }
  return headers;
}

// The request body, read one byte past the shell's limit so the layer can refuse it.
struct RequestBody {
  std::vector<std::uint8_t> bytes;
  bool missing = false;     // the engine has no content for the request
  bool unreadable = false;  // reading it failed
};

RequestBody request_body(ICoreWebView2WebResourceRequest* request) {
  RequestBody body;
  ComPtr<IStream> stream;
  if (FAILED(request->get_Content(stream.put()))) {
    body.unreadable = true;
    return body;
  }
  if (!stream) {
    body.missing = true;
    return body;
  }
  // Sized once when the engine tells the length, with room past the end for the JSON reader
  // to read the body in place.
  STATSTG stat{};
  if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart <= max_request_size) {
    body.bytes.reserve(static_cast<std::size_t>(stat.cbSize.QuadPart) + json_read_padding);
  }
  std::uint8_t chunk[16384];
  while (body.bytes.size() <= max_request_size) {
    ULONG read = 0;
    const HRESULT result = stream->Read(chunk, sizeof chunk, &read);
    if (FAILED(result)) {
      body.unreadable = true;
      return body;
    }
    body.bytes.insert(body.bytes.end(), chunk, chunk + read);
    if (result == S_FALSE || read == 0) break;
  }
  return body;
}

// The engine's response for `answer`, its headers set through the response's collection;
// nothing when the engine or memory fails.
ComPtr<ICoreWebView2WebResourceResponse> make_response(ICoreWebView2Environment* environment,
                                                       const HttpAnswer& answer) noexcept {
  try {
    const std::string_view body = answer.body;
    ComPtr<IStream> stream = ComPtr<IStream>::adopt(SHCreateMemStream(
        reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    ComPtr<ICoreWebView2HttpResponseHeaders> headers;
    if (!stream ||
        FAILED(environment->CreateWebResourceResponse(stream.get(), answer.status,
                                                      to_wide(reason_phrase(answer.status)).c_str(),
                                                      L"", response.put())) ||
        !response || FAILED(response->get_Headers(headers.put())) || !headers) {
      return {};
    }
    for (const auto& [name, value] : answer.headers) {
      if (FAILED(headers->AppendHeader(to_wide(name).c_str(), to_wide(value).c_str()))) return {};
    }
    return response;
  } catch (...) {
    return {};
  }
}

// Answers one intercepted request exactly once and completes its deferral on every path. The
// runtime sends a request whose deferral completes without a response on to the network,
// where whatever listens on the loopback would get it, invocation key and all. So a reply
// holds a response made in advance, which it puts whenever the real answer cannot be made: the
// engine's own, made at start-up (nothing has been done yet, so the page may send the call
// again), and once a call's work may be done, one that fails the call.
class ResourceReply {
 public:
  ResourceReply(ComPtr<ICoreWebView2Environment> environment,
                ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args,
                ComPtr<ICoreWebView2WebResourceResponse> last_resort)
      : m_environment(std::move(environment)), m_args(std::move(args)),
        m_fallback(std::move(last_resort)) {
    if (FAILED(m_args->GetDeferral(m_deferral.put()))) m_deferral = ComPtr<ICoreWebView2Deferral>();
  }
  ResourceReply(const ResourceReply&) = delete;
  ResourceReply& operator=(const ResourceReply&) = delete;
  ~ResourceReply() {
    // A responder dropped unanswered is the wrong-key path: the page hears nothing.
    if (!m_answered) {
      try {
        answer(scheme_no_reply(m_origin));
      } catch (...) {
        fail();
      }
    }
  }

  // What the reply puts when its answer cannot be made, from now on.
  void prepare_fallback(const HttpAnswer& answer) noexcept {
    if (auto response = make_response(m_environment.get(), answer)) m_fallback = std::move(response);
  }
  void set_origin(std::string origin) { m_origin = std::move(origin); }

  void answer(const HttpAnswer& answer) noexcept {
    if (m_answered) return;
    auto response = make_response(m_environment.get(), answer);
    put(response ? response : m_fallback);
  }
  void fail() noexcept {
    if (!m_answered) put(m_fallback);
  }

 private:
  void put(const ComPtr<ICoreWebView2WebResourceResponse>& response) noexcept {
    m_answered = true;
    if (response) m_args->put_Response(response.get());
    if (m_deferral) m_deferral->Complete();
  }

  ComPtr<ICoreWebView2Environment> m_environment;
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> m_args;
  ComPtr<ICoreWebView2Deferral> m_deferral;
  ComPtr<ICoreWebView2WebResourceResponse> m_fallback;
  std::string m_origin;
  bool m_answered = false;
};

// Timers of the engine run on its window's thread; the window finds its engine here.
constexpr UINT_PTR retry_timer = 0xCA5E01;
constexpr UINT_PTR recover_timer = 0xCA5E02;

std::map<HWND, std::weak_ptr<WebView2Engine>>& engines_by_window() {
  static std::map<HWND, std::weak_ptr<WebView2Engine>> engines;
  return engines;
}

// What a main-frame failure was, in the words of the error page; nothing for a navigation that
// was only cancelled (replaced by another one, turned into a download, stopped).
std::optional<LoadFailure> classify(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
      return std::nullopt;
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return LoadFailure::name_not_resolved;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
      return LoadFailure::connection_refused;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
      return LoadFailure::connection_reset;
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return LoadFailure::timed_out;
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return LoadFailure::no_network;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return LoadFailure::insecure_connection;
    default:
      return LoadFailure::other;
  }
}

}  // namespace

WebView2Engine::WebView2Engine(App& app, Runtime& runtime,
                               const tessfold::config::WindowDefinition& definition, HWND window)
    : m_app(app), m_runtime(runtime), m_definition(definition), m_window(window) {
  GetClientRect(window, &m_bounds);
}

WebView2Engine::~WebView2Engine() {
  KillTimer(m_window, retry_timer);
  KillTimer(m_window, recover_timer);
  engines_by_window().erase(m_window);
  if (m_controller) m_controller->Close();
}

void WebView2Engine::fail(std::string text) {
  if (auto started = std::exchange(m_started, nullptr)) {
    started(tl::make_unexpected(EngineFailure{false, std::move(text)}));
  }
}

void WebView2Engine::start(const std::wstring& user_data_folder, Started started) {
  m_started = std::move(started);
  m_profile_folder = user_data_folder;
  engines_by_window()[m_window] = weak_from_this();
  const auto factory = find_environment_factory(executable_folder(), read_runtime_facts());
  if (!factory) {
    if (auto done = std::exchange(m_started, nullptr)) {
      done(tl::make_unexpected(EngineFailure{true, std::string(missing_runtime_error)}));
    }
    return;
  }
  const auto options = make_environment_options();
  const auto handler =
      make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                    ICoreWebView2Environment*>(
          [weak = weak_from_this()](HRESULT result, ICoreWebView2Environment* environment) {
            if (auto self = weak.lock()) self->on_environment(result, environment);
            return S_OK;
          });
  const HRESULT created = factory->create(user_data_folder, options.get(), handler.get());
  if (FAILED(created)) fail(hresult_message(created));
}

void WebView2Engine::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    fail(hresult_message(FAILED(result) ? result : E_POINTER));
    return;
  }
  m_environment = com_ref(environment);
  m_last_resort = make_response(m_environment.get(), scheme_use_channel("the shell could not answer this request"));
  const auto handler =
      make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                    ICoreWebView2Controller*>(
          [weak = weak_from_this()](HRESULT result, ICoreWebView2Controller* controller) {
            if (auto self = weak.lock()) self->on_controller(result, controller);
            return S_OK;
          });
  const HRESULT created = m_environment->CreateCoreWebView2Controller(m_window, handler.get());
  if (FAILED(created)) fail(hresult_message(created));
}

void WebView2Engine::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    fail(hresult_message(FAILED(result) ? result : E_POINTER));
    return;
  }
  m_controller = com_ref(controller);
  if (auto got = check(m_controller->get_CoreWebView2(m_webview.put()), "get_CoreWebView2");
      !got || !m_webview) {
    fail(got ? "the controller has no web view" : got.error());
    return;
  }
  m_controller->put_Bounds(m_bounds);
  if (auto shown = check(m_controller->put_IsVisible(TRUE), "put_IsVisible"); !shown) {
    fail(shown.error());
    return;
  }
  if (auto applied = apply_settings(); !applied) {
    fail(applied.error());
    return;
  }
  if (auto registered = register_handlers(); !registered) {
    fail(registered.error());
    return;
  }
  for (const auto& script : m_app.page_scripts_for(m_definition.label, m_definition.use_https_scheme)) {
    m_scripts.push_back(to_wide(every_frame_source(script)));
  }
  add_script(0);
}

tl::expected<void, std::string> WebView2Engine::apply_settings() {
  ComPtr<ICoreWebView2Settings> settings;
  if (auto got = check(m_webview->get_Settings(settings.put()), "get_Settings"); !got) return got;
  const std::pair<HRESULT, const char*> switches[] = {
      {settings->put_IsScriptEnabled(m_definition.javascript_disabled ? FALSE : TRUE),
       "put_IsScriptEnabled"},
      {settings->put_IsWebMessageEnabled(TRUE), "put_IsWebMessageEnabled"},
      // Developer tools stay off unless the definition asks for them.
      {settings->put_AreDevToolsEnabled(m_definition.devtools.value_or(false) ? TRUE : FALSE),
       "put_AreDevToolsEnabled"},
      {settings->put_AreDefaultContextMenusEnabled(FALSE), "put_AreDefaultContextMenusEnabled"},
      {settings->put_IsStatusBarEnabled(FALSE), "put_IsStatusBarEnabled"},
      {settings->put_IsZoomControlEnabled(m_definition.zoom_hotkeys_enabled ? TRUE : FALSE),
       "put_IsZoomControlEnabled"},
      {settings->put_AreHostObjectsAllowed(FALSE), "put_AreHostObjectsAllowed"},
  };
  for (const auto& [result, what] : switches) {
    if (auto done = check(result, what); !done) return done;
  }
  if (m_definition.user_agent) {
    const auto with_agent = com_query<ICoreWebView2Settings2>(settings);
    if (!with_agent) return tl::make_unexpected(std::string("the WebView2 runtime cannot set a user agent"));
    if (auto done = check(with_agent->put_UserAgent(to_wide(*m_definition.user_agent).c_str()),
                          "put_UserAgent");
        !done) {
      return done;
    }
  }
  // The engine's browser keys (print, reload, find) stay on, as a WebView2 user has them; the
  // zoom and developer-tools keys follow their own settings above.
  if (const auto keys = com_query<ICoreWebView2Settings3>(settings)) {
    if (auto done = check(keys->put_AreBrowserAcceleratorKeysEnabled(TRUE),
                          "put_AreBrowserAcceleratorKeysEnabled");
        !done) {
      return done;
    }
  }
  if (const auto pinch = com_query<ICoreWebView2Settings5>(settings)) {
    if (auto done = check(pinch->put_IsPinchZoomEnabled(m_definition.zoom_hotkeys_enabled ? TRUE : FALSE),
                          "put_IsPinchZoomEnabled");
        !done) {
      return done;
    }
  }
  return {};
}

template <typename Interface, typename Args>
ComPtr<Interface> WebView2Engine::event_handler(HRESULT (WebView2Engine::*method)(Args*) noexcept) {
  return make_callback<Interface, ICoreWebView2*, Args*>(
      [weak = weak_from_this(), method](ICoreWebView2*, Args* args) {
        auto self = weak.lock();
        return self && args != nullptr ? (self.get()->*method)(args) : S_OK;
      });
}

tl::expected<void, std::string> WebView2Engine::register_handlers() {
  for (const auto& filter : resource_filters(m_definition.use_https_scheme)) {
    if (auto done = check(m_webview->AddWebResourceRequestedFilter(
                              filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                          "AddWebResourceRequestedFilter");
        !done) {
      return done;
    }
  }
  EventRegistrationToken token{};
  const auto resources = event_handler<ICoreWebView2WebResourceRequestedEventHandler>(
      &WebView2Engine::on_resource_requested);
  const auto messages =
      event_handler<ICoreWebView2WebMessageReceivedEventHandler>(&WebView2Engine::on_message);
  const auto loading = event_handler<ICoreWebView2ContentLoadingEventHandler>(
      &WebView2Engine::on_content_loading);
  const auto starting = event_handler<ICoreWebView2NavigationStartingEventHandler>(
      &WebView2Engine::on_navigation_starting);
  const auto completed = event_handler<ICoreWebView2NavigationCompletedEventHandler>(
      &WebView2Engine::on_navigation_completed);
  const auto failed =
      event_handler<ICoreWebView2ProcessFailedEventHandler>(&WebView2Engine::on_process_failed);
  const std::pair<HRESULT, const char*> registrations[] = {
      {m_webview->add_WebResourceRequested(resources.get(), &token), "add_WebResourceRequested"},
      {m_webview->add_WebMessageReceived(messages.get(), &token), "add_WebMessageReceived"},
      {m_webview->add_ContentLoading(loading.get(), &token), "add_ContentLoading"},
      {m_webview->add_NavigationStarting(starting.get(), &token), "add_NavigationStarting"},
      {m_webview->add_NavigationCompleted(completed.get(), &token), "add_NavigationCompleted"},
      {m_webview->add_ProcessFailed(failed.get(), &token), "add_ProcessFailed"},
  };
  for (const auto& [result, what] : registrations) {
    if (auto done = check(result, what); !done) return done;
  }
  return {};
}

// Each script is added once the previous one is in place, so the engine holds them in the
// order of the list before the first navigation.
void WebView2Engine::add_script(std::size_t index) {
  if (index == m_scripts.size()) {
    navigate();
    return;
  }
  const auto handler =
      make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                    LPCWSTR>([weak = weak_from_this(), index](HRESULT result, LPCWSTR) {
        auto self = weak.lock();
        if (!self) return S_OK;
        if (FAILED(result)) {
          self->fail("AddScriptToExecuteOnDocumentCreated: " + hresult_message(result));
        } else {
          self->add_script(index + 1);
        }
        return S_OK;
      });
  const HRESULT added =
      m_webview->AddScriptToExecuteOnDocumentCreated(m_scripts[index].c_str(), handler.get());
  if (FAILED(added)) fail("AddScriptToExecuteOnDocumentCreated: " + hresult_message(added));
}

void WebView2Engine::navigate() {
  std::string address;
  if (const auto* external = std::get_if<tessfold::config::ExternalUrl>(&m_definition.url)) {
    address = external->url.str();
  } else {
    const auto& path = std::get<tessfold::config::AppPath>(m_definition.url).path;
    address = to_utf8(scheme_host(local_scheme, m_definition.use_https_scheme)) + "/" +
              (path.starts_with('/') ? path.substr(1) : path);
  }
  if (auto done = check(m_webview->Navigate(to_wide(address).c_str()), "Navigate"); !done) {
    fail(done.error());
    return;
  }
  m_scripts.clear();
  if (auto started = std::exchange(m_started, nullptr)) started({});
}

void WebView2Engine::set_bounds(const RECT& bounds) {
  m_bounds = bounds;
  if (m_controller) m_controller->put_Bounds(bounds);
}

void WebView2Engine::parent_moved() {
  if (m_controller) m_controller->NotifyParentWindowPositionChanged();
}

// "WebView2 as a child window does not get window messages when the top window is minimized
// or restored": the window says so itself.
void WebView2Engine::set_visible(bool visible) {
  if (m_controller) m_controller->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView2Engine::focus() {
  if (m_controller) m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2Engine::evaluate_script(const std::string& script) {
  if (!m_webview) return;
  const auto handler =
      make_callback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(nullptr);
  m_webview->ExecuteScript(to_wide(script).c_str(), handler.get());
}

// Scripts run in the order they were given, so an empty one completes after all before it.
void WebView2Engine::after_scripts(std::function<void()> done) {
  if (!m_webview) return;
  const auto handler = make_callback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
      [done = std::move(done)](HRESULT, LPCWSTR) {
        done();
        return S_OK;
      });
  m_webview->ExecuteScript(L"0", handler.get());
}

HRESULT WebView2Engine::on_resource_requested(
    ICoreWebView2WebResourceRequestedEventArgs* raw_args) noexcept {
  std::shared_ptr<ResourceReply> reply;
  try {
    auto args = com_ref(raw_args);
    reply = std::make_shared<ResourceReply>(m_environment, args, m_last_resort);
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) {
      reply->fail();
      return S_OK;
    }
    const std::string url = engine_text([&](LPWSTR* out) { return request->get_Uri(out); }).value_or("");
    const std::string local = to_utf8(scheme_host(local_scheme, m_definition.use_https_scheme)) + "/";
    const HeaderList headers = request_headers(request.get());
    const std::string* origin = find_header(headers, "Origin");
    const std::string echo = origin == nullptr ? std::string() : *origin;
    reply->set_origin(echo);
    if (url.starts_with(local)) {
      const auto response =
          serve_local_origin(*m_app.context().assets, url, start_page_origin(m_definition),
                             m_app.context().config.app.security);
      HttpAnswer answer;
      answer.status = response.status;
      for (const auto& header : response.headers) answer.headers.emplace_back(header.name, header.value);
      answer.body.assign(response.body.begin(), response.body.end());
      reply->answer(answer);
      return S_OK;
    }
    const std::string method =
        engine_text([&](LPWSTR* out) { return request->get_Method(out); }).value_or("");
    const RequestBody body = request_body(request.get());
    const SchemeRequest scheme{method,          url,         headers,
                               body.bytes,      body.unreadable, body.missing,
                               body.bytes.capacity() - body.bytes.size()};
    auto decoded = decode_scheme_request(scheme, Platform::webview2);
    if (auto* answer = std::get_if<HttpAnswer>(&decoded)) {
      reply->answer(*answer);
      return S_OK;
    }
    auto& invoke = std::get<InvokeRequest>(decoded);
    invoke.window_label = m_definition.label;
    invoke.webview_label = m_definition.label;
    // From here the call's work may be done: a reply that cannot be handed over must not make
    // the page send it again.
    reply->prepare_fallback(scheme_reply_lost(echo));
    m_app.dispatch(invoke, m_runtime, [reply, echo](InvokeResponse response) {
      try {
        reply->answer(encode_scheme_reply(response, echo));
      } catch (...) {
        reply->fail();
      }
    });
  } catch (...) {
    if (reply) {
      reply->fail();
    } else if (m_last_resort) {
      raw_args->put_Response(m_last_resort.get());
    }
  }
  return S_OK;
}

void WebView2Engine::post_channel_reply(std::uint32_t callback, const std::string& reply_json) {
  if (!m_webview) return;
  // Joined in one text sized once: the reply may be large.
  const std::string id = std::to_string(callback);
  std::string message;
  message.reserve(reply_json.size() + id.size() + 28);
  message.append("{\"casementReply\":").append(id).append(",\"reply\":").append(reply_json).append("}");
  m_webview->PostWebMessageAsJson(to_wide(message).c_str());
}

HRESULT WebView2Engine::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) noexcept {
  try {
    // The document that sent the message, as the engine knows it: the page cannot forge it.
    const std::string source =
        engine_text([&](LPWSTR* out) { return args->get_Source(out); }).value_or("");
    // With room behind it the reader reads the message in place.
    const auto text = engine_text([&](LPWSTR* out) { return args->TryGetWebMessageAsString(out); },
                                  json_read_padding);
    if (!text) return S_OK;  // not a text message: nothing names a call to answer
    auto decoded = decode_channel_message(*text, text->capacity() - text->size());
    if (auto* refusal = std::get_if<InvokeResponse>(&decoded)) {
      if (const auto callback = channel_message_callback(*text)) {
        post_channel_reply(*callback, encode_channel_reply(*refusal));
      }
      return S_OK;
    }
    auto& invoke = std::get<InvokeRequest>(decoded);
    invoke.page_url = source;
    invoke.window_label = m_definition.label;
    invoke.webview_label = m_definition.label;
    const std::uint32_t callback = invoke.callback;
    // A responder dropped unanswered (a wrong key) sends nothing, as the channel's "no reply".
    m_app.dispatch(invoke, m_runtime,
                   [weak = weak_from_this(), callback](InvokeResponse response) {
                     if (auto self = weak.lock()) {
                       self->post_channel_reply(callback, encode_channel_reply(response));
                     }
                   });
  } catch (...) {
  }
  return S_OK;
}

// Fired once a new document has replaced the old one, before its scripts run; not for
// navigations that leave the document in place (cancelled, failed, downloads, 204).
HRESULT WebView2Engine::on_content_loading(IUnknown*) noexcept {
  try {
    // The new document starts without listeners: the old one's callbacks went with it.
    m_runtime.services().events.forget_webview(m_definition.label);
  } catch (...) {
  }
  return S_OK;
}

HRESULT WebView2Engine::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) noexcept {
  try {
    m_navigating = engine_text([&](LPWSTR* out) { return args->get_Uri(out); }).value_or("");
    // Whatever loads now, ours or the user's, replaces a retry still waiting.
    cancel_retry();
  } catch (...) {
  }
  return S_OK;
}

HRESULT WebView2Engine::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) noexcept {
  try {
    BOOL success = FALSE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    if (FAILED(args->get_IsSuccess(&success))) return S_OK;
    if (success == FALSE) {
      args->get_WebErrorStatus(&status);
      const auto failure = classify(status);
      // A shell page that fails to show is not answered with another one.
      if (std::exchange(m_loading, ShellPage::none) != ShellPage::none) return S_OK;
      if (!failure || m_navigating.empty()) return S_OK;
      if (m_address != m_navigating) m_backoff.reset();
      show(ShellPage::failed_load,
           failed_load_page(*failure, m_navigating,
                            "WebView2 error status " + std::to_string(static_cast<int>(status)),
                            PageForm::standalone),
           m_navigating);
      return S_OK;
    }
    m_showing = std::exchange(m_loading, ShellPage::none);
    if (m_showing == ShellPage::failed_load) {
      schedule_retry(m_backoff.next());
    } else if (m_showing == ShellPage::crashed && m_auto_reload) {
      schedule_retry(m_timing.crash_reload);
    } else if (m_showing == ShellPage::none) {
      // A page of the site's own is up: nothing is retried until the next failure.
      m_address.clear();
      m_backoff.reset();
    }
  } catch (...) {
  }
  return S_OK;
}

void WebView2Engine::show(ShellPage kind, const std::string& html, const std::string& address) {
  cancel_retry();
  m_loading = kind;
  m_address = address;
  if (m_webview) m_webview->NavigateToString(to_wide(html).c_str());
}

void WebView2Engine::schedule_retry(std::chrono::milliseconds delay) {
  cancel_retry();
  if (SetTimer(m_window, retry_timer, static_cast<UINT>(delay.count()), &WebView2Engine::on_timer) != 0) {
    m_retry_pending = true;
  }
}

void WebView2Engine::cancel_retry() {
  if (std::exchange(m_retry_pending, false)) KillTimer(m_window, retry_timer);
}

void WebView2Engine::load_again() {
  cancel_retry();
  if (m_webview && !m_address.empty()) m_webview->Navigate(to_wide(m_address).c_str());
}

void CALLBACK WebView2Engine::on_timer(HWND window, UINT, UINT_PTR id, DWORD) noexcept {
  try {
    KillTimer(window, id);
    const auto found = engines_by_window().find(window);
    if (found == engines_by_window().end()) return;
    const auto self = found->second.lock();
    if (!self) return;
    if (id == retry_timer) {
      self->m_retry_pending = false;
      self->load_again();
    } else if (id == recover_timer) {
      self->recover();
    }
  } catch (...) {
  }
}

HRESULT WebView2Engine::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) noexcept {
  try {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    args->get_ProcessFailedKind(&kind);
    // A page that is only busy (a long script, a large upload) is left to finish: reloading it
    // would throw away what the user had in it, and the runtime says so again while it lasts.
    // Processes that the runtime starts again by itself (GPU, utilities) need nothing here.
    Recovery recovery = Recovery::none;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) recovery = Recovery::page_ended;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) recovery = Recovery::browser_ended;
    std::fprintf(stderr, "Casement: the web view's %s process of window %s failed (kind %d)%s\n",
                 kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ? "browser" : "content",
                 m_definition.label.c_str(), static_cast<int>(kind),
                 recovery == Recovery::none ? "" : "; recovering");
    std::fflush(stderr);
    if (recovery == Recovery::none || m_recovery == Recovery::browser_ended) return S_OK;
    m_recovery = recovery;
    // "Do not run a message loop from within the event handler": the work is done from a timer,
    // after the handler has returned.
    SetTimer(m_window, recover_timer, USER_TIMER_MINIMUM, &WebView2Engine::on_timer);
  } catch (...) {
  }
  return S_OK;
}

void WebView2Engine::recover() {
  const Recovery recovery = std::exchange(m_recovery, Recovery::none);
  m_runtime.services().events.forget_webview(m_definition.label);
  if (recovery == Recovery::page_ended) {
    const auto now = std::chrono::steady_clock::now();
    m_auto_reload = !m_last_crash || now - *m_last_crash >= m_timing.crash_window;
    m_last_crash = now;
    std::string address = m_address;
    if (m_showing == ShellPage::none || address.empty()) {
      address = engine_text([&](LPWSTR* out) { return m_webview->get_Source(out); }).value_or("");
    }
    if (address.empty()) address = "about:blank";
    std::fprintf(stderr, "Casement: the page of window %s ended; %s\n", m_definition.label.c_str(),
                 m_auto_reload ? "reloading it once" : "it ended again within a minute, so it waits for a reload");
    std::fflush(stderr);
    show(ShellPage::crashed, crashed_page(address, PageForm::standalone), address);
    return;
  }
  if (recovery != Recovery::browser_ended) return;
  // The browser process took the web view with it: a new environment and web view start over
  // at the start address.
  cancel_retry();
  m_loading = m_showing = ShellPage::none;
  m_address.clear();
  if (m_controller) m_controller->Close();
  m_webview = ComPtr<ICoreWebView2>();
  m_controller = ComPtr<ICoreWebView2Controller>();
  m_environment = ComPtr<ICoreWebView2Environment>();
  m_last_resort = ComPtr<ICoreWebView2WebResourceResponse>();
  m_scripts.clear();
  start(m_profile_folder, [label = m_definition.label](tl::expected<void, EngineFailure> started) {
    if (!started) {
      std::fprintf(stderr, "Casement: the web view of window %s could not be made again: %s\n",
                   label.c_str(), started.error().text.c_str());
      std::fflush(stderr);
    }
  });
}

namespace {

// The window's side of an engine: it owns the engine, whose callbacks hold it only weakly.
class WebView2View final : public WebView {
 public:
  explicit WebView2View(std::shared_ptr<WebView2Engine> engine) : m_engine(std::move(engine)) {}
  void set_bounds(const RECT& bounds) override { m_engine->set_bounds(bounds); }
  void evaluate_script(const std::string& script) override { m_engine->evaluate_script(script); }
  void after_scripts(std::function<void()> done) override {
    m_engine->after_scripts(std::move(done));
  }
  void focus() override { m_engine->focus(); }
  void set_visible(bool visible) override { m_engine->set_visible(visible); }
  void parent_moved() override { m_engine->parent_moved(); }

 private:
  std::shared_ptr<WebView2Engine> m_engine;
};

}  // namespace

// The engine starts through completion handlers that the engine delivers as window messages,
// so the start is awaited here with a message loop of its own: the window is shown, and the
// main loop runs, only once the web view exists. A quit message that arrives meanwhile is put
// back for the main loop and ends the wait.
tl::expected<std::unique_ptr<WebView>, std::string> create_webview(const WebViewRequest& request) {
  auto engine = std::make_shared<WebView2Engine>(request.app, request.runtime, request.definition,
                                                 request.parent);
  auto outcome = std::make_shared<std::optional<tl::expected<void, EngineFailure>>>();
  engine->start(request.profile_folder,
                [outcome](tl::expected<void, EngineFailure> result) { *outcome = std::move(result); });
  while (!outcome->has_value()) {
    MSG message{};
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (got == -1) return tl::make_unexpected("GetMessageW: " + hresult_message(HRESULT_FROM_WIN32(GetLastError())));
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (outcome->has_value() && !**outcome) {
    const EngineFailure& failure = (**outcome).error();
    if (failure.runtime_missing) {
      // The runtime went away after it was found. Without the dialog the failure still goes on.
      (void)show_missing_runtime_dialog();
      return tl::make_unexpected(std::string(missing_runtime_error));
    }
    return tl::make_unexpected(failure.text);
  }
  return std::make_unique<WebView2View>(std::move(engine));
}

}  // namespace casement::win32
