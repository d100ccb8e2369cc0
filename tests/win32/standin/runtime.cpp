// The stand-in runtime's entry point, environment, controller, web view and settings, mapped
// onto Chromium's DevTools protocol: one page target per web view, driven through a flat
// session on the browser's connection.
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "tests/win32/standin/standin.hpp"
#include "tests/win32/standin/view_window.hpp"

namespace standin {
namespace {

// The bootstrap script spells the same name out. If the two differ, the script finds no function,
// returns early, and the page gets no chrome.webview.
constexpr const char* binding_name = "__casementStandinPost";
// A renderer that has not answered a ping for this long counts as unresponsive; the event
// then repeats at every further period, as the real runtime reports it "every few seconds".
constexpr DWORD unresponsive_after_ms = 5000;
// The shared result of calls that come after the view was closed or the browser went away.
constexpr HRESULT gone = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Gives each document (every frame) the `chrome.webview` object of the runtime: postMessage
// reaches the host through a binding, which is taken out of the page's reach first; the
// host's messages arrive as "message" events. Added before any script of the host's.
constexpr const char* bootstrap_script = R"JS((() => {
  const post = globalThis.__casementStandinPost;
  if (typeof post !== 'function') return;
  try { delete globalThis.__casementStandinPost; } catch (_) {}
  const listeners = new EventTarget();
  const webview = Object.freeze({
    postMessage(message) {
      const text = JSON.stringify(message);
      if (text === undefined) throw new TypeError('postMessage: the message has no JSON form');
      post(text);
    },
    addEventListener(type, listener, options) { listeners.addEventListener(type, listener, options); },
    removeEventListener(type, listener, options) { listeners.removeEventListener(type, listener, options); },
  });
  Object.defineProperty(globalThis, '__casementStandinDeliver', {
    value: (data) => { listeners.dispatchEvent(new MessageEvent('message', {data})); },
  });
  if (!globalThis.chrome) globalThis.chrome = {};
  Object.defineProperty(globalThis.chrome, 'webview', {value: webview, enumerable: true});
})();)JS";

// $CASEMENT_STANDIN_TRACE set: every command and event of a view goes to standard error.
bool tracing() {
  // The variable is read once, at the first call; setting it later changes nothing.
  static const bool on = std::getenv("CASEMENT_STANDIN_TRACE") != nullptr;
  return on;
}

void trace(const char* what, const std::string& method, const Json& params) {
  if (!tracing()) return;
  // The replace handler puts a substitute for invalid UTF-8, where a plain dump would throw and
  // make tracing change the run.
  std::string text = params.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > 300) text = text.substr(0, 300) + "...";
  std::fprintf(stderr, "standin %s %s %s\n", what, method.c_str(), text.c_str());
}

// One counter serves the events of all views, so a token from one list matches nothing in another.
// It starts at 1, so a zeroed token removes nothing. There is no lock: the callers must share one
// thread.
std::int64_t next_token() {
  static std::int64_t counter = 0;
  return ++counter;
}

// The handlers of one event, in the order they were added.
class EventList {
 public:
  HRESULT add(IUnknown* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = next_token();
    m_entries.emplace_back(token->value, Held<IUnknown>(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    // An unknown or already removed token matches nothing and still gives S_OK.
    std::erase_if(m_entries, [&](const auto& entry) { return entry.first == token.value; });
    return S_OK;
  }
  bool empty() const { return m_entries.empty(); }
  void clear() { m_entries.clear(); }

  // Calls each handler registered now; one removed by an earlier handler is not called.
  template <typename Handler, typename Call>
  void raise(const char* event, Call call) {
    // The copy keeps every handler alive during the round and lets handlers add or remove entries
    // without upsetting the loop. A handler added during the round waits for the next event.
    const auto snapshot = m_entries;
    for (const auto& [token, handler] : snapshot) {
      // View::close clears the lists, so when one handler closes the view the handlers after it
      // are skipped by this same test.
      const bool still = std::any_of(m_entries.begin(), m_entries.end(),
                                     [&](const auto& entry) { return entry.first == token; });
      if (!still) continue;
      try {
        // The pointer was stored as a plain IUnknown, so nothing checks this cast: Handler has to
        // be the type that the matching add_ method took.
        call(static_cast<Handler*>(handler.get()));
      } catch (...) {
        std::fprintf(stderr, "standin: %s handler threw\n", event);
      }
    }
  }

 private:
  std::vector<std::pair<std::int64_t, Held<IUnknown>>> m_entries;
};

HRESULT put_bool(BOOL* out, bool value) {
  if (out == nullptr) return E_POINTER;
  *out = value ? TRUE : FALSE;
  return S_OK;
}

// The text a JSON string literal stands for, as UTF-16: lone surrogates stay as they are, as
// they would in the page's string. Nothing when `json` is not one string literal.
std::optional<std::wstring> json_string_value(std::string_view json) {
  std::size_t i = 0;
  auto skip = [&] {
    while (i < json.size() && (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r')) ++i;
  };
  skip();
  // Numbers, objects and null stop here, which TryGetWebMessageAsString reports as E_INVALIDARG.
  if (i >= json.size() || json[i] != '"') return std::nullopt;
  ++i;
  std::string run;
  std::wstring out;
  auto flush = [&] {
    out += wide(run);
    run.clear();
  };
  while (i < json.size()) {
    const char c = json[i++];
    if (c == '"') {
      flush();
      skip();
      // Only white space may follow the closing quote, so "a" followed by 1 is refused.
      if (i != json.size()) return std::nullopt;
      return out;
    }
    if (c != '\\') {
      run += c;
      continue;
    }
    if (i >= json.size()) return std::nullopt;
    const char e = json[i++];
    switch (e) {
      case '"': run += '"'; break;
      case '\\': run += '\\'; break;
      case '/': run += '/'; break;
      case 'b': run += '\b'; break;
      case 'f': run += '\f'; break;
      case 'n': run += '\n'; break;
      case 'r': run += '\r'; break;
      case 't': run += '\t'; break;
      case 'u': {
        // All four hex digits have to be present; the check keeps the loop below from reading past
        // the end.
        if (i + 4 > json.size()) return std::nullopt;
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
          const char h = json[i++];
          // Each digit moves the earlier ones up by four bits: 00e9 goes 0, 0, 0xe, 0xe9.
          value <<= 4;
          if (h >= '0' && h <= '9') value |= static_cast<unsigned>(h - '0');
          else if (h >= 'a' && h <= 'f') value |= static_cast<unsigned>(h - 'a' + 10);
          else if (h >= 'A' && h <= 'F') value |= static_cast<unsigned>(h - 'A' + 10);
          else return std::nullopt;
        }
        flush();
        // One escape gives one UTF-16 unit. A pair written as two escapes takes two turns and ends
        // up side by side in the result, while a lone half stays alone.
        out += static_cast<wchar_t>(value);
        break;
      }
      default: return std::nullopt;
    }
  }
  // Reached when the text ends before a closing quote.
  return std::nullopt;
}

// net::ERR_* texts to the runtime's error statuses, for failed navigations.
COREWEBVIEW2_WEB_ERROR_STATUS error_status(std::string_view text) {
  struct Row {
    std::string_view net;
    int status;
  };
  static constexpr Row rows[] = {
      {"net::ERR_CONNECTION_REFUSED", 12}, {"net::ERR_NAME_NOT_RESOLVED", 13},
      {"net::ERR_TIMED_OUT", 7},           {"net::ERR_CONNECTION_TIMED_OUT", 7},
      {"net::ERR_CONNECTION_RESET", 10},   {"net::ERR_CONNECTION_ABORTED", 9},
      {"net::ERR_INTERNET_DISCONNECTED", 11}, {"net::ERR_ABORTED", 14},
      {"net::ERR_ADDRESS_UNREACHABLE", 6}, {"net::ERR_EMPTY_RESPONSE", 8},
      {"net::ERR_CERT_COMMON_NAME_INVALID", 1}, {"net::ERR_CERT_DATE_INVALID", 2},
      {"net::ERR_CERT_AUTHORITY_INVALID", 5}, {"net::ERR_CERT_REVOKED", 4},
  };
  // Rows match as prefixes, so text after the error's name does not matter, and the first match
  // wins.
  for (const auto& row : rows) {
    if (text.starts_with(row.net)) return static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(row.status);
  }
  // Empty text means that no error was recorded and gives 0; a name without a row gives 16.
  return static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(text.empty() ? 0 : 16);
}

// A member of a protocol object, or an empty object when it is missing.
const Json& member(const Json& object, const char* name) {
  // Shared and static because a reference is returned. Handing back an empty object lets callers
  // chain value() without a type error when the member is missing. A found member lives inside the
  // argument, which has to outlive its use.
  static const Json empty = Json::object();
  if (!object.is_object()) return empty;
  const auto found = object.find(name);
  return found == object.end() ? empty : *found;
}

std::string origin_of(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const auto end = url.find_first_of("/?#", scheme + 3);
  return std::string(url.substr(0, end));
}

}  // namespace

// One browser connection, shared by the environment and every view. It sends page events to a view
// by session and target events to all registered views. Views own the engine and the engine holds
// them as plain pointers, which avoids a cycle; View::close has to take its entries out of both
// maps before the view dies.
struct Engine : std::enable_shared_from_this<Engine> {
  std::shared_ptr<DevTools> devtools;
  std::string version;
  std::vector<std::string> free_tabs;      // the page the browser started with, for the first view
  std::map<std::string, View*> views;      // by session
  std::map<std::string, View*> by_target;  // by target id, for the browser's target events
  // Set once, by on_closed; from then on View::send answers with an error and no new controller is
  // begun.
  bool browser_gone = false;
  // Set when the environment is disposed. The browser is closed only when this is true and no view
  // is left.
  bool environment_released = false;

  void on_event(const std::string& method, const Json& params, const std::string& session);
  void on_closed(const std::string& why);
  void close_browser_when_idle();
};

// Plain objects carrying one event's facts.
class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  // The id is the view's count for a main-frame navigation and 0 for one in a child frame.
  NavigationStartingArgs(std::string uri, bool redirected, UINT64 id)
      : Object("NavigationStartingEventArgs"), m_uri(std::move(uri)), m_redirected(redirected), m_id(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) noexcept override {
    note_call("NavigationStartingEventArgs::get_Uri");
    return give_text(m_uri, uri);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) noexcept override {
    note_call("NavigationStartingEventArgs::get_IsUserInitiated");
    return put_bool(value, false);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) noexcept override {
    note_call("NavigationStartingEventArgs::get_IsRedirected");
    return put_bool(value, m_redirected);
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) noexcept override {
    note_call("NavigationStartingEventArgs::get_RequestHeaders");
    // The output is nulled before failing, so a caller that ignores the result does not read an
    // unset pointer.
    if (headers != nullptr) *headers = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) noexcept override {
    note_call("NavigationStartingEventArgs::get_Cancel");
    return put_bool(cancel, m_cancel);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) noexcept override {
    note_call("NavigationStartingEventArgs::put_Cancel");
    // Only recorded here. The view reads it after all handlers have run and then stops the load,
    // so with several handlers the last value set decides.
    m_cancel = cancel != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) noexcept override {
    note_call("NavigationStartingEventArgs::get_NavigationId");
    if (id == nullptr) return E_POINTER;
    *id = m_id;
    return S_OK;
  }
  bool cancelled() const { return m_cancel; }

 private:
  std::string m_uri;
  bool m_redirected;
  UINT64 m_id;
  bool m_cancel = false;
};

// Carries the same id as the latest main-frame NavigationStarting, which lets the program pair the
// two.
class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
      : Object("NavigationCompletedEventArgs"), m_success(success), m_status(status), m_id(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) noexcept override {
    note_call("NavigationCompletedEventArgs::get_IsSuccess");
    return put_bool(value, m_success);
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) noexcept override {
    note_call("NavigationCompletedEventArgs::get_WebErrorStatus");
    if (status == nullptr) return E_POINTER;
    *status = m_status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) noexcept override {
    note_call("NavigationCompletedEventArgs::get_NavigationId");
    if (id == nullptr) return E_POINTER;
    *id = m_id;
    return S_OK;
  }

 private:
  bool m_success;
  COREWEBVIEW2_WEB_ERROR_STATUS m_status;
  UINT64 m_id;
};

class ContentLoadingEventArgs final : public Object<ContentLoadingArgs> {
 public:
  ContentLoadingEventArgs(bool error_page, UINT64 id)
      : Object("ContentLoadingEventArgs"), m_error_page(error_page), m_id(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) noexcept override {
    note_call("ContentLoadingEventArgs::get_IsErrorPage");
    return put_bool(value, m_error_page);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) noexcept override {
    note_call("ContentLoadingEventArgs::get_NavigationId");
    if (id == nullptr) return E_POINTER;
    *id = m_id;
    return S_OK;
  }

 private:
  bool m_error_page;
  UINT64 m_id;
};

class SourceChangedEventArgs final : public Object<SourceChangedArgs> {
 public:
  explicit SourceChangedEventArgs(bool new_document) : Object("SourceChangedEventArgs"), m_new(new_document) {}
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) noexcept override {
    note_call("SourceChangedEventArgs::get_IsNewDocument");
    return put_bool(value, m_new);
  }

 private:
  bool m_new;
};

// Holds the posting frame's document address and the message as the JSON text the page's
// postMessage produced.
class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::string source, std::string json)
      : Object("WebMessageReceivedEventArgs"), m_source(std::move(source)), m_json(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) noexcept override {
    note_call("WebMessageReceivedEventArgs::get_Source");
    return give_text(m_source, value);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) noexcept override {
    note_call("WebMessageReceivedEventArgs::get_WebMessageAsJson");
    return give_text(m_json, value);
  }
  // "fails" when the page posted something other than a string.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) noexcept override {
    note_call("WebMessageReceivedEventArgs::TryGetWebMessageAsString");
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    try {
      // Decoded anew at each call from the JSON, which is the one stored form. The output is
      // already null here, so it stays null when this fails.
      const auto text = json_string_value(m_json);
      if (!text) return E_INVALIDARG;
      // The caller frees the text with CoTaskMemFree, so it has to come from that allocator. One
      // unit is added for the terminator: "hi" takes three units, six bytes.
      auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text->size() + 1) * sizeof(wchar_t)));
      if (copy == nullptr) return E_OUTOFMEMORY;
      // Copied by length, so a zero character inside the message does not cut the copy short.
      std::copy(text->begin(), text->end(), copy);
      copy[text->size()] = L'\0';
      *value = copy;
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  void dispose() override {
    // Swapping gives the memory back, where clear() may keep the capacity; a message can be large.
    std::string().swap(m_json);
  }
  std::string m_source;
  std::string m_json;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : Object("ProcessFailedEventArgs"), m_kind(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) noexcept override {
    note_call("ProcessFailedEventArgs::get_ProcessFailedKind");
    if (kind == nullptr) return E_POINTER;
    *kind = m_kind;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
};

// Its effect on the view comes through put_Handled: a handled request has its page closed, and an
// unhandled one gets a popup window.
class NewWindowArgs final : public Object<NewWindowRequestedArgs> {
 public:
  explicit NewWindowArgs(std::string uri) : Object("NewWindowRequestedEventArgs"), m_uri(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) noexcept override {
    note_call("NewWindowRequestedEventArgs::get_Uri");
    return give_text(m_uri, uri);
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) noexcept override {
    note_call("NewWindowRequestedEventArgs::put_NewWindow");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) noexcept override {
    note_call("NewWindowRequestedEventArgs::get_NewWindow");
    if (window == nullptr) return E_POINTER;
    *window = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) noexcept override {
    note_call("NewWindowRequestedEventArgs::put_Handled");
    m_handled = handled != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) noexcept override {
    note_call("NewWindowRequestedEventArgs::get_Handled");
    return put_bool(handled, m_handled);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) noexcept override {
    note_call("NewWindowRequestedEventArgs::get_IsUserInitiated");
    return put_bool(value, true);
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) noexcept override {
    note_call("NewWindowRequestedEventArgs::GetDeferral");
    if (deferral != nullptr) *deferral = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(IUnknown** features) noexcept override {
    note_call("NewWindowRequestedEventArgs::get_WindowFeatures");
    if (features != nullptr) *features = nullptr;
    return E_NOTIMPL;
  }
  // Read by View::on_target_event after the handlers have run and before it releases the args.
  bool handled() const { return m_handled; }

 private:
  std::string m_uri;
  bool m_handled = false;
};

// Declared ahead because View points to these classes while their methods use View's members.
class ControllerObject;
class WebViewObject;
class SettingsObject;

// One web view: its page target, its session, its child window, its settings and handlers.
class View : public std::enable_shared_from_this<View> {
 public:
  View(std::shared_ptr<Engine> engine, HWND parent) : m_engine(std::move(engine)), m_parent(parent) {
    // Until the program sets bounds, the view fills the parent's client area.
    GetClientRect(parent, &m_bounds);
  }

  std::shared_ptr<Engine> m_engine;
  HWND m_parent;
  RECT m_bounds{};
  bool m_visible = true;
  // Goes true once, in close, and stays so: commands, events and most controller calls test it.
  bool m_closed = false;
  // Set when the renderer crashes and cleared when the top frame next shows a document; the
  // watchdog rests in between.
  bool m_crashed = false;
  // Serves as the id of the main frame too: events are taken as the main frame's when their
  // frameId equals it.
  std::string m_target;
  std::string m_session;
  // The window's callbacks hold the view weakly, since the view owns the window.
  std::unique_ptr<ViewWindow> m_window;
  // These three are plain pointers that count no reference. The objects hold the view by
  // shared_ptr, so counted pointers back to them would keep both alive for good.
  ControllerObject* m_controller = nullptr;
  WebViewObject* m_webview = nullptr;
  SettingsObject* m_settings = nullptr;

  // Settings.
  bool script_enabled = true, web_message_enabled = true, default_script_dialogs = true,
       status_bar = true, devtools = true, context_menus = true, host_objects = true,
       zoom_control = true, builtin_error_page = true, browser_keys = true,
       password_autosave = false, general_autofill = true, pinch_zoom = true;
  std::string user_agent;

  // What the page is showing.
  std::string m_source = "about:blank";
  std::string m_title;
  // Gives the source address of a web message and decides whether a child frame shares the page's
  // origin.
  std::map<std::string, std::string> m_frame_urls;  // frame id → document address
  // Only default contexts are entered, so a binding call from an isolated world finds no frame and
  // is dropped.
  std::map<long long, std::string> m_context_frames;  // main-world context → frame id
  // 0 while there is no main document context. Messages to the page are then dropped, and
  // ExecuteScript names no context.
  long long m_main_context = 0;
  // Raised before each main-frame NavigationStarting, so the first navigation has id 1.
  UINT64 m_navigation_id = 0;
  // Filled by the reply to Page.navigate or by an error page, and taken when the load event
  // arrives.
  std::string m_navigation_error;
  std::vector<std::wstring> m_filters;
  // Addresses whose OPTIONS request got a response. Only the preflight-drops-body quirk reads it,
  // and it uses up an entry each time.
  std::set<std::string> m_preflighted;
  // These shared pointers are what keeps a popup's view alive.
  std::map<std::string, std::shared_ptr<View>> m_popups;  // windows this view opened, by target
  HWND m_popup_frame = nullptr;  // a popup's own top-level window

  // The watchdog's ping: when it was sent, 0 when none is out.
  DWORD m_ping_sent = 0;
  // Tick of the last report, which spaces repeated reports at least one period apart.
  DWORD m_last_unresponsive = 0;

  // A list added here has to be added to View::close as well, which names each one to clear it.
  EventList navigation_starting, content_loading, source_changed, history_changed,
      navigation_completed, frame_navigation_starting, frame_navigation_completed,
      script_dialog_opening, permission_requested, process_failed, web_message_received,
      new_window_requested, document_title_changed, full_screen_changed, web_resource_requested,
      window_close_requested, zoom_factor_changed, move_focus_requested, got_focus, lost_focus,
      accelerator_key_pressed;

  // Page commands go through here so that they carry the view's session. After closing, the reply
  // is called at once, before send returns, with an error; a completion handler of the program
  // still gets its answer that way.
  void send(const char* method, Json params = Json::object(), DevTools::Reply reply = nullptr) {
    if (m_closed || m_engine->browser_gone || !m_engine->devtools) {
      if (reply) reply(tl::make_unexpected(std::string("the web view is closed")));
      return;
    }
    trace("->", method, params);
    m_engine->devtools->send(method, std::move(params), m_session, std::move(reply));
  }
  bool usable() const { return !m_closed && !m_engine->browser_gone; }

  void start(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
  void open_popup(const std::string& target, const std::string& url);
  void on_event(const std::string& method, const Json& params);
  void on_target_event(const std::string& method, const Json& params);
  void close();
  void browser_gone();
  void apply_metrics();
  void update_fetch();
  void on_request_paused(const Json& params);
  void raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void watchdog();
  bool browser_key(UINT key, bool control, bool shift);
  ICoreWebView2* sender();
};

HRESULT check_view(const View& view) { return view.usable() ? S_OK : gone; }

// Holds no values of its own: each property reads and writes a field of the view, so the settings
// outlive this object.
class SettingsObject final
    : public Object<ICoreWebView2Settings5, ICoreWebView2Settings4, ICoreWebView2Settings3,
                    ICoreWebView2Settings2, ICoreWebView2Settings> {
 public:
  explicit SettingsObject(std::shared_ptr<View> view) : Object("Settings"), m_view(std::move(view)) {}

// Makes the getter and setter of one switch. Any non-zero BOOL counts as true, and changed() gets
// the property's name as text, so its comparison has to spell the name as here.
#define STANDIN_SETTING(Name, field)                                                   \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) noexcept override {                \
    note_call("Settings::get_" #Name);                                                 \
    return put_bool(value, m_view->field);                                             \
  }                                                                                    \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) noexcept override {                 \
    note_call("Settings::put_" #Name);                                                 \
    m_view->field = value != FALSE;                                                    \
    changed(#Name);                                                                    \
    return S_OK;                                                                       \
  }
  // Some switches are read at the moment of use: browser_key looks at browser_keys, zoom_control
  // and devtools, and a page's message looks at web_message_enabled. Only IsScriptEnabled sends a
  // command when it is set.
  STANDIN_SETTING(IsScriptEnabled, script_enabled)
  STANDIN_SETTING(IsWebMessageEnabled, web_message_enabled)
  STANDIN_SETTING(AreDefaultScriptDialogsEnabled, default_script_dialogs)
  STANDIN_SETTING(IsStatusBarEnabled, status_bar)
  STANDIN_SETTING(AreDevToolsEnabled, devtools)
  STANDIN_SETTING(AreDefaultContextMenusEnabled, context_menus)
  STANDIN_SETTING(AreHostObjectsAllowed, host_objects)
  STANDIN_SETTING(IsZoomControlEnabled, zoom_control)
  STANDIN_SETTING(IsBuiltInErrorPageEnabled, builtin_error_page)
  STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled, browser_keys)
  STANDIN_SETTING(IsPasswordAutosaveEnabled, password_autosave)
  STANDIN_SETTING(IsGeneralAutofillEnabled, general_autofill)
  STANDIN_SETTING(IsPinchZoomEnabled, pinch_zoom)
#undef STANDIN_SETTING

  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) noexcept override {
    note_call("Settings::get_UserAgent");
    // Empty until the program sets one; the browser's own text is not fetched.
    return give_text(m_view->user_agent, value);
  }
  // "If the parameter is empty the User Agent will not be updated".
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) noexcept override {
    note_call("Settings::put_UserAgent");
    if (value == nullptr) return E_POINTER;
    if (*value == L'\0') return S_OK;
    m_view->user_agent = utf8(value);
    m_view->send("Emulation.setUserAgentOverride", Json{{"userAgent", m_view->user_agent}});
    return S_OK;
  }

 private:
  void changed(std::string_view name) {
    if (name == "IsScriptEnabled") {
      // The protocol's switch says "disabled", so the value is turned round: setting TRUE sends
      // false.
      m_view->send("Emulation.setScriptExecutionDisabled", Json{{"value", !m_view->script_enabled}});
    }
  }
  // Clears the view's pointer, so the next get_Settings makes a new object instead of using a
  // freed one. That object finds the same values, which live in the view.
  void dispose() override { m_view->m_settings = nullptr; }
  std::shared_ptr<View> m_view;
};

// Turns the program's calls into protocol commands on the view's session. Most return as soon as
// the command is sent; results and events come back later through callbacks.
class WebViewObject final : public Object<ICoreWebView2> {
 public:
  explicit WebViewObject(std::shared_ptr<View> view) : Object("WebView"), m_view(std::move(view)) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) noexcept override {
    note_call("WebView::get_Settings");
    if (settings == nullptr) return E_POINTER;
    try {
      // One settings object serves the view. The first caller takes over the reference it is
      // created with, and later callers get the same object through hand_out.
      if (m_view->m_settings == nullptr) {
        m_view->m_settings = new SettingsObject(m_view);
        *settings = m_view->m_settings;
      } else {
        *settings = m_view->m_settings->hand_out();
      }
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) noexcept override {
    note_call("WebView::get_Source");
    return give_text(m_view->m_source, uri);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) noexcept override {
    note_call("WebView::Navigate");
    if (uri == nullptr) return E_POINTER;
    if (FAILED(check_view(*m_view))) return gone;
    const std::string address = utf8(uri);
    // An address needs a scheme, and only its colon is looked for: "about:blank" passes and
    // "page.html" does not.
    if (address.find(':') == std::string::npos) return E_INVALIDARG;
    // The reply may come after the view has gone, so the callback must not keep it alive or assume
    // it exists.
    std::weak_ptr<View> weak = m_view;
    m_view->send("Page.navigate", Json{{"url", address}}, [weak](tl::expected<Json, std::string> result) {
      auto view = weak.lock();
      if (!view || !result) return;
      // Kept until the load event, where NavigationCompleted reports it. A navigation that
      // succeeds has no errorText, so an old error is overwritten with an empty one.
      view->m_navigation_error = result->value("errorText", std::string());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) noexcept override {
    note_call("WebView::NavigateToString");
    if (html == nullptr) return E_POINTER;
    if (FAILED(check_view(*m_view))) return gone;
    const std::string page = utf8(html);
    // Base64 lets any HTML through an address unchanged; a plain '#' in the page, for one, would
    // begin a fragment and cut it short.
    m_view->send("Page.navigate", Json{{"url", "data:text/html;base64," + base64_encode(page)}});
    return S_OK;
  }

// Handlers of every type are stored as IUnknown, so one EventList class serves all events. The try
// keeps a failed allocation from leaving a noexcept method.
#define STANDIN_EVENT(Name, list, Handler)                                                     \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) noexcept override { \
    note_call("WebView::add_" #Name);                                                         \
    try {                                                                                     \
      return m_view->list.add(reinterpret_cast<IUnknown*>(handler), token);                  \
    } catch (...) {                                                                           \
      return E_OUTOFMEMORY;                                                                   \
    }                                                                                         \
  }                                                                                           \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) noexcept override {   \
    note_call("WebView::remove_" #Name);                                                      \
    return m_view->list.remove(token);                                                        \
  }
  STANDIN_EVENT(NavigationStarting, navigation_starting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(ContentLoading, content_loading, ICoreWebView2ContentLoadingEventHandler)
  STANDIN_EVENT(SourceChanged, source_changed, ICoreWebView2SourceChangedEventHandler)
  STANDIN_EVENT(HistoryChanged, history_changed, ICoreWebView2HistoryChangedEventHandler)
  STANDIN_EVENT(NavigationCompleted, navigation_completed, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(FrameNavigationStarting, frame_navigation_starting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(FrameNavigationCompleted, frame_navigation_completed, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(ScriptDialogOpening, script_dialog_opening, ICoreWebView2ScriptDialogOpeningEventHandler)
  STANDIN_EVENT(PermissionRequested, permission_requested, ICoreWebView2PermissionRequestedEventHandler)
  STANDIN_EVENT(ProcessFailed, process_failed, ICoreWebView2ProcessFailedEventHandler)
  STANDIN_EVENT(WebMessageReceived, web_message_received, ICoreWebView2WebMessageReceivedEventHandler)
  STANDIN_EVENT(NewWindowRequested, new_window_requested, ICoreWebView2NewWindowRequestedEventHandler)
  STANDIN_EVENT(DocumentTitleChanged, document_title_changed, ICoreWebView2DocumentTitleChangedEventHandler)
  STANDIN_EVENT(ContainsFullScreenElementChanged, full_screen_changed, ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  STANDIN_EVENT(WebResourceRequested, web_resource_requested, ICoreWebView2WebResourceRequestedEventHandler)
  STANDIN_EVENT(WindowCloseRequested, window_close_requested, ICoreWebView2WindowCloseRequestedEventHandler)
#undef STANDIN_EVENT

  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) noexcept override {
    note_call("WebView::AddScriptToExecuteOnDocumentCreated");
    if (script == nullptr) return E_POINTER;
    if (FAILED(check_view(*m_view))) return gone;
    try {
      // Keeps the handler alive until the reply. A null handler is allowed: the script is still
      // added and the reply is dropped.
      Held<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
      m_view->send("Page.addScriptToEvaluateOnNewDocument", Json{{"source", utf8(script)}},
                   [done](tl::expected<Json, std::string> result) {
                     if (!done) return;
                     if (!result) {
                       done->Invoke(E_FAIL, nullptr);
                       return;
                     }
                     // The browser's identifier is what RemoveScriptToExecuteOnDocumentCreated
                     // expects back. The text lives only for the length of the Invoke, so a
                     // handler that needs it later has to copy it.
                     const std::wstring id = wide(result->value("identifier", std::string()));
                     done->Invoke(S_OK, id.c_str());
                   });
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) noexcept override {
    note_call("WebView::RemoveScriptToExecuteOnDocumentCreated");
    if (id == nullptr) return E_POINTER;
    // Needs no check for a closed view: send drops the command, and the call still returns S_OK.
    m_view->send("Page.removeScriptToEvaluateOnNewDocument", Json{{"identifier", utf8(id)}});
    return S_OK;
  }
  // Runs in the current top document; "executes the script even if IsScriptEnabled is set to
  // FALSE". The result is the value's JSON, "null" for undefined or a thrown script.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) noexcept override {
    note_call("WebView::ExecuteScript");
    if (script == nullptr) return E_POINTER;
    if (FAILED(check_view(*m_view))) return gone;
    try {
      Held<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
      Json params{{"expression", utf8(script)}, {"returnByValue", true}};
      // Ties the script to the document shown now. If that document is replaced first, the
      // evaluation fails and the handler gets E_FAIL. Without a known context the browser uses the
      // page's default one.
      if (m_view->m_main_context != 0) params["contextId"] = m_view->m_main_context;
      m_view->send("Runtime.evaluate", std::move(params), [done](tl::expected<Json, std::string> result) {
        if (!done) return;
        if (!result) {
          done->Invoke(E_FAIL, L"null");
          return;
        }
        std::string json = "null";
        // Indexing adds a null when "result" is missing; contains() is then false on it, and the
        // answer stays "null".
        const Json& value = (*result)["result"];
        if (!result->contains("exceptionDetails") && value.contains("value")) {
          // The value goes back as JSON text: 1+1 gives 2, and a string arrives with its quotes
          // and escapes.
          json = value["value"].dump(-1, ' ', false, Json::error_handler_t::replace);
        }
        const std::wstring text = wide(json);
        done->Invoke(S_OK, text.c_str());
      });
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) noexcept override {
    note_call("WebView::CapturePreview");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reload() noexcept override {
    note_call("WebView::Reload");
    if (FAILED(check_view(*m_view))) return gone;
    m_view->send("Page.reload");
    return S_OK;
  }
  // "the webMessage string parameter parsed as a JSON string into a JavaScript object"; lost
  // when the document it was meant for has gone.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) noexcept override {
    note_call("WebView::PostWebMessageAsJson");
    if (json == nullptr) return E_POINTER;
    if (FAILED(check_view(*m_view))) return gone;
    try {
      const std::string text = utf8(json);
      // The text becomes part of a script expression in post_to_page, so it has to be exactly one
      // JSON value; anything else would be read as script.
      if (!Json::accept(text)) return E_INVALIDARG;
      post_to_page(text);
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) noexcept override {
    note_call("WebView::PostWebMessageAsString");
    if (text == nullptr) return E_POINTER;
    if (FAILED(check_view(*m_view))) return gone;
    try {
      // Dumping a JSON string adds the quotes and escapes that the script expression needs.
      // Invalid UTF-8 is replaced instead of throwing.
      post_to_page(Json(utf8(text)).dump(-1, ' ', false, Json::error_handler_t::replace));
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR,
                                                       ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) noexcept override {
    note_call("WebView::CallDevToolsProtocolMethod");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) noexcept override {
    note_call("WebView::get_BrowserProcessId");
    if (value == nullptr) return E_POINTER;
    *value = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) noexcept override {
    note_call("WebView::get_CanGoBack");
    return put_bool(value, false);
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) noexcept override {
    note_call("WebView::get_CanGoForward");
    return put_bool(value, false);
  }
  HRESULT STDMETHODCALLTYPE GoBack() noexcept override {
    note_call("WebView::GoBack");
    // Runs in the page itself, so without an earlier entry it does nothing and the call still
    // returns S_OK.
    m_view->send("Runtime.evaluate", Json{{"expression", "history.back()"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GoForward() noexcept override {
    note_call("WebView::GoForward");
    m_view->send("Runtime.evaluate", Json{{"expression", "history.forward()"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver** receiver) noexcept override {
    note_call("WebView::GetDevToolsProtocolEventReceiver");
    if (receiver != nullptr) *receiver = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop() noexcept override {
    note_call("WebView::Stop");
    m_view->send("Page.stopLoading");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) noexcept override {
    note_call("WebView::get_DocumentTitle");
    return give_text(m_view->m_title, title);
  }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) noexcept override {
    note_call("WebView::AddHostObjectToScript");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) noexcept override {
    note_call("WebView::RemoveHostObjectFromScript");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() noexcept override {
    note_call("WebView::OpenDevToolsWindow");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) noexcept override {
    note_call("WebView::get_ContainsFullScreenElement");
    return put_bool(value, false);
  }
  // "must be added before main page navigation"; a glob of `*` over the whole address.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) noexcept override {
    note_call("WebView::AddWebResourceRequestedFilter");
    if (uri == nullptr) return E_POINTER;
    if (FAILED(check_view(*m_view))) return gone;
    try {
      // Duplicates are kept, so a filter added twice has to be removed twice. The resource context
      // is not looked at.
      m_view->m_filters.emplace_back(uri);
      m_view->update_fetch();
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) noexcept override {
    note_call("WebView::RemoveWebResourceRequestedFilter");
    if (uri == nullptr) return E_POINTER;
    // Found by exact text, not by what the glob matches, and one entry is removed per call.
    const auto found = std::find(m_view->m_filters.begin(), m_view->m_filters.end(), std::wstring(uri));
    if (found == m_view->m_filters.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    m_view->m_filters.erase(found);
    m_view->update_fetch();
    return S_OK;
  }

 private:
  void post_to_page(const std::string& json) {
    // The document the message is for is the one there now: if it has gone by the time the
    // page runs this, the context is gone with it and the message is dropped.
    if (m_view->m_main_context == 0) return;
    // The function is tested first because a document that did not run the bootstrap script has
    // none, and calling it would throw there.
    m_view->send("Runtime.evaluate",
                 Json{{"expression", "globalThis.__casementStandinDeliver && globalThis.__casementStandinDeliver(" + json + ")"},
                      {"contextId", m_view->m_main_context}});
  }
  std::shared_ptr<View> m_view;
};

// The program's handle on the view's life: Close, or the last release of this object, closes the
// view. State such as bounds and visibility lives in the view and can still be read afterwards,
// while the setters answer with the closed error.
class ControllerObject final : public Object<ICoreWebView2Controller> {
 public:
  explicit ControllerObject(std::shared_ptr<View> view) : Object("Controller"), m_view(std::move(view)) {}

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) noexcept override {
    note_call("Controller::get_IsVisible");
    return put_bool(visible, m_view->m_visible);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) noexcept override {
    note_call("Controller::put_IsVisible");
    if (m_view->m_closed) return gone;
    m_view->m_visible = visible != FALSE;
    if (m_view->m_window) m_view->m_window->set_visible(m_view->m_visible);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) noexcept override {
    note_call("Controller::get_Bounds");
    if (bounds == nullptr) return E_POINTER;
    *bounds = m_view->m_bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) noexcept override {
    note_call("Controller::put_Bounds");
    if (m_view->m_closed) return gone;
    // Stored first, because apply_metrics reads the field for both the window and the page.
    m_view->m_bounds = bounds;
    m_view->apply_metrics();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) noexcept override {
    note_call("Controller::get_ZoomFactor");
    if (zoom == nullptr) return E_POINTER;
    *zoom = 1.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) noexcept override {
    note_call("Controller::put_ZoomFactor");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                                                  EventRegistrationToken* token) noexcept override {
    note_call("Controller::add_ZoomFactorChanged");
    return m_view->zoom_factor_changed.add(reinterpret_cast<IUnknown*>(handler), token);
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) noexcept override {
    note_call("Controller::remove_ZoomFactorChanged");
    return m_view->zoom_factor_changed.remove(token);
  }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double) noexcept override {
    note_call("Controller::SetBoundsAndZoomFactor");
    // The zoom factor is dropped, in line with get_ZoomFactor's fixed 1.0. The inner call notes
    // itself, so one call here leaves two notes.
    return put_Bounds(bounds);
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) noexcept override {
    note_call("Controller::MoveFocus");
    if (m_view->m_closed) return gone;
    if (m_view->m_window) m_view->m_window->focus();
    return S_OK;
  }
#define STANDIN_CONTROLLER_EVENT(Name, list, Handler)                                          \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) noexcept override { \
    note_call("Controller::add_" #Name);                                                      \
    return m_view->list.add(reinterpret_cast<IUnknown*>(handler), token);                    \
  }                                                                                           \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) noexcept override {   \
    note_call("Controller::remove_" #Name);                                                   \
    return m_view->list.remove(token);                                                        \
  }
  STANDIN_CONTROLLER_EVENT(MoveFocusRequested, move_focus_requested, ICoreWebView2MoveFocusRequestedEventHandler)
  STANDIN_CONTROLLER_EVENT(GotFocus, got_focus, ICoreWebView2FocusChangedEventHandler)
  STANDIN_CONTROLLER_EVENT(LostFocus, lost_focus, ICoreWebView2FocusChangedEventHandler)
  STANDIN_CONTROLLER_EVENT(AcceleratorKeyPressed, accelerator_key_pressed, ICoreWebView2AcceleratorKeyPressedEventHandler)
#undef STANDIN_CONTROLLER_EVENT
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) noexcept override {
    note_call("Controller::get_ParentWindow");
    if (parent == nullptr) return E_POINTER;
    *parent = m_view->m_parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) noexcept override {
    note_call("Controller::put_ParentWindow");
    if (m_view->m_closed) return gone;
    m_view->m_parent = parent;
    // Moves the existing child window under the new parent; the page and its session are
    // untouched.
    if (m_view->m_window) SetParent(m_view->m_window->handle(), parent);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() noexcept override {
    note_call("Controller::NotifyParentWindowPositionChanged");
    return m_view->m_closed ? gone : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() noexcept override {
    note_call("Controller::Close");
    try {
      // Calling Close twice does no harm, since the view's close returns early the second time.
      m_view->close();
    } catch (...) {
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) noexcept override {
    note_call("Controller::get_CoreWebView2");
    if (webview == nullptr) return E_POINTER;
    if (m_view->m_closed) {
      *webview = nullptr;
      return gone;
    }
    try {
      // Made at the first request and remembered in the view, which passes the same pointer to
      // handlers as the event's sender.
      if (m_view->m_webview == nullptr) {
        m_view->m_webview = new WebViewObject(m_view);
        *webview = m_view->m_webview;
      } else {
        *webview = m_view->m_webview->hand_out();
      }
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  // The program's last reference to the controller closes the web view, as on Windows.
  void dispose() override {
    // Closes while m_view still holds the view; only then is the view's pointer to this object
    // cleared. After an explicit Close this does nothing more.
    m_view->close();
    m_view->m_controller = nullptr;
  }
  std::shared_ptr<View> m_view;
};

ICoreWebView2* View::sender() { return m_webview; }

void View::apply_metrics() {
  // Empty or inverted bounds are raised to one pixel for the page: 0,0,0,0 gives 1 by 1, and 10 to
  // 810 gives 800. The window itself gets the bounds as they are.
  const int width = std::max<LONG>(1, m_bounds.right - m_bounds.left);
  const int height = std::max<LONG>(1, m_bounds.bottom - m_bounds.top);
  if (m_window) m_window->set_bounds(m_bounds);
  send("Emulation.setDeviceMetricsOverride",
       Json{{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
}

// WebView2's filter glob has `*` only; the protocol's pattern also gives `?` a meaning, which
// a backslash takes away.
void View::update_fetch() {
  // Without filters no request should be paused, so interception is switched off altogether.
  if (m_filters.empty()) {
    send("Fetch.disable");
    return;
  }
  Json patterns = Json::array();
  for (const auto& filter : m_filters) {
    std::string pattern;
    for (const char c : utf8(filter)) {
      // The filter *a?b* becomes *a\?b*, where the question mark stands for itself. A backslash is
      // doubled for the same reason, and the star stays a wildcard.
      if (c == '?' || c == '\\') pattern += '\\';
      pattern += c;
    }
    patterns.push_back(Json{{"urlPattern", pattern}, {"requestStage", "Request"}});
  }
  // The whole list is sent at each change, because the protocol has no command for adding or
  // removing one pattern.
  send("Fetch.enable", Json{{"patterns", patterns}});
}

// Runs as a chain of replies: make the window, find or create a page target, attach to it, set the
// session up, then make the controller. Each step starts in the reply to the one before. The
// handler hears the outcome once, with the controller at the end or with E_FAIL from a failed
// step.
void View::start(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* raw_handler) {
  Held<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler(raw_handler);
  // The window belongs to the view, so its callbacks hold the view weakly; strong pointers would
  // form a cycle.
  std::weak_ptr<View> weak = weak_from_this();
  m_window = std::make_unique<ViewWindow>(
      m_parent,
      [weak](const char* method, Json params) {
        if (auto view = weak.lock()) view->send(method, std::move(params));
      },
      [weak](UINT key, bool control, bool shift) {
        auto view = weak.lock();
        return view && view->browser_key(key, control, shift);
      },
      [weak] {
        if (auto view = weak.lock()) view->watchdog();
      });
  apply_metrics();
  // Until its controller exists, the set-up's callbacks keep the view.
  auto self = shared_from_this();
  // Closes first, which takes the view out of the engine's maps and closes its target, and then
  // tells the program.
  auto fail = [self, handler](const std::string& why) {
    std::fprintf(stderr, "standin: the web view could not be made: %s\n", why.c_str());
    self->close();
    handler->Invoke(E_FAIL, nullptr);
  };
  // Shared by both ways of getting a target, the browser's first page and a newly created one.
  auto attach = [self, handler, fail](const std::string& target) {
    const auto& view = self;
    view->m_target = target;
    view->m_engine->by_target[target] = view.get();
    // Sent straight to the browser, without a session, since the session is what this command
    // creates. With flatten, the session's events come over the same connection marked with its
    // id, which Engine::on_event uses to find the view.
    view->m_engine->devtools->send(
        "Target.attachToTarget", Json{{"targetId", target}, {"flatten", true}}, {},
        [self, handler, fail](tl::expected<Json, std::string> attached) {
          const auto& view = self;
          if (!attached) return fail(attached.error());
          view->m_session = attached->value("sessionId", std::string());
          // Entered before the commands below, because the events they switch on are looked up by
          // this id.
          view->m_engine->views[view->m_session] = view.get();
          view->send("Page.enable");
          view->send("Runtime.enable");
          view->send("Inspector.enable");
          // The binding comes before the script that picks it up in each new document.
          view->send("Runtime.addBinding", Json{{"name", binding_name}});
          view->send("Page.addScriptToEvaluateOnNewDocument", Json{{"source", bootstrap_script}});
          // The page acts as focused even when its window is not, so focus-dependent scripts do
          // not hang on the desktop's state.
          view->send("Emulation.setFocusEmulationEnabled", Json{{"enabled", true}});
          view->apply_metrics();
          view->send("Page.startScreencast", Json{{"format", "png"}, {"everyNthFrame", 1}});
          // The last of the set-up: once it answers, every command above has been applied.
          view->send("Runtime.evaluate", Json{{"expression", "0"}},
                     [self, handler, fail](tl::expected<Json, std::string> ready) {
                       const auto& view = self;
                       if (!ready) return fail(ready.error());
                       // The new controller starts with one reference, dropped after the Invoke. A
                       // handler that kept none makes that release the last one, and the view
                       // closes.
                       view->m_controller = new ControllerObject(view);
                       handler->Invoke(S_OK, view->m_controller);
                       // The program now holds its own reference, or lets the controller go.
                       view->m_controller->Release();
                     });
        });
  };
  // The page the browser opened at its start is used up first, so it does not stay behind as an
  // extra target.
  if (!m_engine->free_tabs.empty()) {
    const std::string target = m_engine->free_tabs.back();
    m_engine->free_tabs.pop_back();
    attach(target);
    return;
  }
  m_engine->devtools->send("Target.createTarget", Json{{"url", "about:blank"}}, {},
                           [attach, fail](tl::expected<Json, std::string> created) {
                             if (!created) return fail(created.error());
                             attach(created->value("targetId", std::string()));
                           });
}

void View::close() {
  // Makes a second call harmless, whether it comes from Close, the controller's dispose, a popup's
  // window or a destroyed target.
  if (std::exchange(m_closed, true)) return;
  for (EventList* list :
       {&navigation_starting, &content_loading, &source_changed, &history_changed,
        &navigation_completed, &frame_navigation_starting, &frame_navigation_completed,
        &script_dialog_opening, &permission_requested, &process_failed, &web_message_received,
        &new_window_requested, &document_title_changed, &full_screen_changed,
        &web_resource_requested, &window_close_requested, &zoom_factor_changed,
        &move_focus_requested, &got_focus, &lost_focus, &accelerator_key_pressed}) {
    // Handlers may hold references to the view's own objects; clearing them breaks such cycles. It
    // also stops an event now being raised from reaching its remaining handlers.
    list->clear();
  }
  // The maps hold plain pointers, so both entries have to go while the view still exists.
  m_engine->views.erase(m_session);
  m_engine->by_target.erase(m_target);
  if (!m_engine->browser_gone && m_engine->devtools && !m_target.empty()) {
    // Goes to the connection directly, since send already refuses once m_closed is set.
    m_engine->devtools->send("Target.closeTarget", Json{{"targetId", m_target}});
  }
  m_window.reset();
  // Moved to a local first, so m_popups is already empty while the popups close, and the local
  // keeps each one alive until the loop is done.
  const auto popups = std::exchange(m_popups, {});
  for (const auto& [target, popup] : popups) popup->close();
  if (m_popup_frame != nullptr) {
    // Cleared before the window is destroyed, so messages sent during destruction find no view and
    // take the default handling.
    SetWindowLongPtrW(m_popup_frame, GWLP_USERDATA, 0);
    DestroyWindow(std::exchange(m_popup_frame, nullptr));
  }
  // This may have been the last view, in which case the browser can go once the environment has
  // been released.
  m_engine->close_browser_when_idle();
}

void View::raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  std::weak_ptr<View> weak = weak_from_this();
  // Delivered from the message loop: the handler may reload or recreate.
  post_to_ui([weak, kind] {
    auto view = weak.lock();
    // A view closed while this waited hears nothing more about its renderer.
    if (!view || (view->m_closed && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)) return;
    auto* args = new ProcessFailedArgs(kind);
    view->process_failed.raise<ICoreWebView2ProcessFailedEventHandler>(
        "ProcessFailed", [&](auto* handler) { handler->Invoke(view->sender(), args); });
    // Drops the creating reference; a handler that wants the args later must have taken its own.
    args->Release();
  });
}

void View::browser_gone() {
  raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
}

// The renderer answers a trivial evaluation unless it is stuck in the page's script.
void View::watchdog() {
  // A crashed renderer answers no ping and has its own event, so it must not also be reported as
  // unresponsive.
  if (!usable() || m_crashed) return;
  const DWORD now = GetTickCount();
  if (m_ping_sent != 0) {
    // Unsigned subtraction stays right when the tick counter wraps: sent at 0xFFFFFF00 and now
    // 0x1288 gives 0x1388, which is 5000. With a ping from tick 10000, the first report can come
    // at 15000 and the next at 20000.
    if (now - m_ping_sent >= unresponsive_after_ms && now - m_last_unresponsive >= unresponsive_after_ms) {
      m_last_unresponsive = now;
      raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
    }
    // No second ping goes out while one is pending, so m_ping_sent keeps the time the silence
    // began.
    return;
  }
  // 0 stands for "no ping out", so a tick of exactly 0 is stored as 1.
  m_ping_sent = now == 0 ? 1 : now;
  std::weak_ptr<View> weak = weak_from_this();
  send("Runtime.evaluate", Json{{"expression", "0"}}, [weak](tl::expected<Json, std::string>) {
    // An error counts as an answer too; only silence means that the renderer is stuck.
    if (auto view = weak.lock()) view->m_ping_sent = 0;
  });
}

// The runtime's own browser keys, while they are on: reload (F5, Ctrl+R), print (Ctrl+P) and
// find (Ctrl+F); zoom (Ctrl with plus, minus or 0) only while zoom control is on, and the
// developer tools (F12, Ctrl+Shift+I, J or C) only while they are enabled.
bool View::browser_key(UINT key, bool control, bool shift) {
  // True means the key was taken as a browser key. With the keys switched off, none is.
  if (!browser_keys) return false;
  if (key == VK_F5 || (control && key == 'R')) {
    note_browser_action("reload");
    send("Page.reload");
    return true;
  }
  // Shift is excluded, so Ctrl+Shift+P and Ctrl+Shift+F are not taken. Both actions are only
  // noted; nothing is printed or searched.
  if (control && !shift && (key == 'P' || key == 'F')) {
    note_browser_action(key == 'P' ? "print" : "find");
    return true;
  }
  const bool zoom_key = control && (key == VK_OEM_PLUS || key == VK_ADD || key == VK_OEM_MINUS ||
                                    key == VK_SUBTRACT || key == '0');
  if (zoom_key) {
    // With zoom control off the key is neither noted nor taken.
    if (zoom_control) note_browser_action("zoom");
    return zoom_control;
  }
  const bool tools_key = key == VK_F12 || (control && shift && (key == 'I' || key == 'J' || key == 'C'));
  if (tools_key) {
    if (devtools) note_browser_action("devtools");
    return devtools;
  }
  return false;
}

// Builds the request from the protocol's event, applies the quirks that are on, and either lets it
// go on or offers it to the program. The browser holds the request until it gets a continue,
// fulfil or fail command for this id, so every path has to lead to one unless the request is meant
// to hang.
void View::on_request_paused(const Json& params) {
  const std::string request_id = params.value("requestId", std::string());
  const Json& request = member(params, "request");
  PausedRequest paused;
  paused.request_id = request_id;
  paused.url = request.value("url", std::string());
  // The protocol sends the fragment apart from the address, and the program expects them joined.
  paused.url += request.value("urlFragment", std::string());
  paused.method = request.value("method", std::string("GET"));
  bool carries_key = false;
  // Tested before indexing because operator[] on a const object may not be used with a missing
  // key.
  if (request.contains("headers") && request["headers"].is_object()) {
    for (const auto& [name, value] : request["headers"].items()) {
      if (quirks().no_origin && _stricmp(name.c_str(), "Origin") == 0) {
        note_quirk("no-origin");
        continue;
      }
      // Only the header's presence is noted, for note_to_network if the request goes on.
      if (_stricmp(name.c_str(), "Casement-Invoke-Key") == 0) carries_key = true;
      paused.headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
    }
  }
  // The body is set whenever the request says it has one, even when no bytes came with the event.
  // Empty and absent therefore stay different, and get_Content gives a null stream only for
  // absent.
  if (request.value("hasPostData", false)) {
    std::string body;
    if (request.contains("postDataEntries")) {
      for (const auto& entry : request["postDataEntries"]) {
        // Entries are separate base64 pieces: each is decoded by itself and the bytes are joined
        // in order.
        if (entry.contains("bytes")) body += base64_decode(entry["bytes"].get<std::string>());
      }
    } else if (request.contains("postData")) {
      body = request["postData"].get<std::string>();
    }
    paused.body = std::move(body);
  }
  // The erase tests and uses up the entry in one step, so only the first POST after an answered
  // preflight to the same address loses its body. It comes last in the condition, so other
  // requests leave the entry in place.
  if (quirks().preflight_drops_body && paused.method == "POST" && m_preflighted.erase(paused.url) > 0) {
    note_quirk("preflight-drops-body");
    paused.body.reset();
  }
  // The filter of the program's calls, the deprecated one, sees requests of the main frame
  // and its same-origin frames only; the rest goes on to the network.
  const std::string frame = params.value("frameId", std::string());
  const bool visible = frame.empty() || frame == m_target ||
                       origin_of(m_frame_urls[frame]) == origin_of(m_source);
  // Copied out because the request is moved into the args below, while the answer still needs
  // both.
  const std::string method = paused.method;
  const std::string url = paused.url;
  std::weak_ptr<View> weak = weak_from_this();
  // Used at once when the program is not asked, and later when it gives no response.
  auto go_on = [weak, request_id, url, carries_key] {
    auto view = weak.lock();
    if (!view) return;
    note_to_network(url, carries_key);
    view->send("Fetch.continueRequest", Json{{"requestId", request_id}});
  };
  if (!visible || web_resource_requested.empty()) {
    go_on();
    return;
  }
  // The answer runs from the message loop after the last handler returned or the deferral
  // finished, so it captures copies and a weak view, not references to this call.
  auto* args = make_resource_args(std::move(paused), [weak, request_id, method, url, go_on](ICoreWebView2WebResourceResponse* response) {
    auto view = weak.lock();
    if (!view || !view->usable()) return;
    if (response == nullptr) {
      go_on();
      return;
    }
    if (method == "OPTIONS") {
      if (quirks().options_never_answered) {
        note_quirk("options-never-answered");
        return;  // the page's request stays pending
      }
      // Recorded only when the program answered the preflight itself; one that went on to the
      // network leaves no mark.
      view->m_preflighted.insert(url);
    }
    // The body stream is read only now, so the program may still fill it until it completes the
    // deferral.
    const ResponseParts parts = response_parts(response);
    Json headers = Json::array();
    for (const auto& [name, value] : parts.headers) headers.push_back(Json{{"name", name}, {"value", value}});
    Json fulfil{{"requestId", request_id}, {"responseCode", parts.status}, {"responseHeaders", headers},
                {"body", base64_encode(parts.body)}};
    // Left out when empty, so the browser is not given an empty phrase.
    if (!parts.reason.empty()) fulfil["responsePhrase"] = parts.reason;
    // If the browser refuses the response, the request is still paused. Failing it gives the page
    // an error instead of an endless wait.
    view->send("Fetch.fulfillRequest", std::move(fulfil), [weak, request_id](tl::expected<Json, std::string> done) {
      if (done) return;
      std::fprintf(stderr, "standin: a response could not be given: %s\n", done.error().c_str());
      if (auto view = weak.lock()) {
        view->send("Fetch.failRequest", Json{{"requestId", request_id}, {"errorReason", "Failed"}});
      }
    });
  });
  // All handlers get the same args, so a later one sees, and can replace, the response an earlier
  // one put.
  web_resource_requested.raise<ICoreWebView2WebResourceRequestedEventHandler>(
      "WebResourceRequested", [&](auto* handler) { handler->Invoke(sender(), args); });
  // After the last handler and before the release: without a deferral this is what answers the
  // request, and it needs the args alive.
  resource_handler_returned(args);
  args->Release();
}

// Translates one protocol event into the view's state and the WebView2 events. State is updated
// before handlers run, so a handler that asks for the source or title gets the new one.
void View::on_event(const std::string& method, const Json& params) {
  if (m_closed) return;
  if (method == "Fetch.requestPaused") {
    on_request_paused(params);
  } else if (method == "Page.screencastFrame") {
    // The browser waits for acknowledgements before it sends more frames. The sessionId here is
    // the screencast's own number, not the view's session.
    send("Page.screencastFrameAck", Json{{"sessionId", params.value("sessionId", 0)}});
    if (m_window) m_window->show_frame(base64_decode(params.value("data", std::string())));
  } else if (method == "Page.frameStartedNavigating" || method == "Page.frameRequestedNavigation") {
    const std::string frame = params.value("frameId", std::string());
    const std::string url = params.value("url", std::string());
    // A main-frame navigation can bring both events; counting both would raise NavigationStarting
    // twice and use up two ids.
    if (method == "Page.frameRequestedNavigation" && frame == m_target) return;  // reported by the other
    auto* args = new NavigationStartingArgs(url, false, frame == m_target ? ++m_navigation_id : 0);
    auto& list = frame == m_target ? navigation_starting : frame_navigation_starting;
    list.raise<ICoreWebView2NavigationStartingEventHandler>(
        "NavigationStarting", [&](auto* handler) { handler->Invoke(sender(), args); });
    // The load is already under way when the program is asked, so cancelling means stopping it.
    if (args->cancelled()) send("Page.stopLoading");
    args->Release();
  } else if (method == "Page.frameNavigated") {
    const Json& frame = member(params, "frame");
    const std::string id = frame.value("id", std::string());
    const std::string url = frame.value("url", std::string()) + frame.value("urlFragment", std::string());
    // Stored before child frames return below, since their addresses are needed for the origin
    // test and for message sources.
    m_frame_urls[id] = url;
    if (frame.contains("parentId")) return;
    const bool error_page = frame.contains("unreachableUrl");
    // An error page has an address of its own; the program is told the one that failed to load.
    m_source = error_page ? frame.value("unreachableUrl", url) : url;
    // A new document means a renderer is running again, so the watchdog may resume.
    m_crashed = false;
    auto* loading = new ContentLoadingEventArgs(error_page, m_navigation_id);
    content_loading.raise<ContentLoadingHandler>("ContentLoading", [&](auto* handler) {
      handler->Invoke(sender(), loading);
    });
    loading->Release();
    auto* changed = new SourceChangedEventArgs(true);
    source_changed.raise<SourceChangedHandler>("SourceChanged", [&](auto* handler) {
      handler->Invoke(sender(), changed);
    });
    changed->Release();
    // The reply to Page.navigate may already have named the error. Otherwise a general one is put
    // in, so the load event of the error page is not taken for success; having no row in the
    // table, it is reported as status 16.
    if (error_page) m_navigation_error = m_navigation_error.empty() ? "net::ERR_FAILED" : m_navigation_error;
  } else if (method == "Page.navigatedWithinDocument") {
    // A fragment or history change inside a child frame does not alter the view's source.
    if (params.value("frameId", std::string()) != m_target) return;
    m_source = params.value("url", m_source);
    auto* changed = new SourceChangedEventArgs(false);
    source_changed.raise<SourceChangedHandler>("SourceChanged", [&](auto* handler) {
      handler->Invoke(sender(), changed);
    });
    changed->Release();
  } else if (method == "Page.loadEventFired") {
    // Taking the error also clears it, so it cannot mark the next load as failed. Empty text gives
    // success and status 0.
    const std::string error = std::exchange(m_navigation_error, std::string());
    auto* args = new NavigationCompletedArgs(error.empty(), error_status(error), m_navigation_id);
    navigation_completed.raise<ICoreWebView2NavigationCompletedEventHandler>(
        "NavigationCompleted", [&](auto* handler) { handler->Invoke(sender(), args); });
    args->Release();
  } else if (method == "Page.javascriptDialogOpening") {
    // No one can answer a dialog in a headless page: it is dismissed, so the page goes on.
    send("Page.handleJavaScriptDialog", Json{{"accept", false}});
  } else if (method == "Runtime.executionContextCreated") {
    const Json& context = member(params, "context");
    const Json aux = context.value("auxData", Json::object());
    // Only a frame's main world is followed; contexts of isolated worlds are not the page's own
    // scripts.
    if (!aux.value("isDefault", false)) return;
    const long long id = context.value("id", 0LL);
    const std::string frame = aux.value("frameId", std::string());
    m_context_frames[id] = frame;
    if (frame == m_target) m_main_context = id;
  } else if (method == "Runtime.executionContextDestroyed") {
    const long long id = params.value("executionContextId", 0LL);
    m_context_frames.erase(id);
    // Compared first, because the old document's context may be reported destroyed after the new
    // one exists: with 5 current, the end of 3 must leave 5 alone.
    if (id == m_main_context) m_main_context = 0;
  } else if (method == "Runtime.executionContextsCleared") {
    m_context_frames.clear();
    m_main_context = 0;
  } else if (method == "Runtime.bindingCalled") {
    if (params.value("name", std::string()) != binding_name || !web_message_enabled) return;
    const auto frame = m_context_frames.find(params.value("executionContextId", 0LL));
    // The context may have been destroyed or never entered. Without a frame there is no source
    // address to report, so the message is dropped.
    if (frame == m_context_frames.end()) return;
    const std::string payload = params.value("payload", std::string());
    auto* args = new WebMessageArgs(m_frame_urls[frame->second], payload);
    web_message_received.raise<ICoreWebView2WebMessageReceivedEventHandler>(
        "WebMessageReceived", [&](auto* handler) { handler->Invoke(sender(), args); });
    args->Release();
  } else if (method == "Inspector.targetCrashed") {
    m_crashed = true;
    // The crashed renderer will not answer a pending ping. Clearing it lets the watchdog start
    // afresh after a reload instead of reporting the old silence.
    m_ping_sent = 0;
    raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  }
}

// Browser-wide target events that concern this view: its title, and windows it opens.
void View::on_target_event(const std::string& method, const Json& params) {
  // Every registered view is offered each target event, so the conditions below pick out those
  // about this view's own target, its openings and its popups.
  if (m_closed) return;
  const Json& info = member(params, "targetInfo");
  if (method == "Target.targetInfoChanged" && info.value("targetId", std::string()) == m_target) {
    const std::string title = info.value("title", std::string());
    // The event also comes for changes other than the title, such as the address, so an unchanged
    // title raises nothing.
    if (title == m_title) return;
    m_title = title;
    document_title_changed.raise<ICoreWebView2DocumentTitleChangedEventHandler>(
        "DocumentTitleChanged", [&](auto* handler) { handler->Invoke(sender(), nullptr); });
  } else if (method == "Target.targetCreated" && info.value("openerId", std::string()) == m_target &&
             info.value("type", std::string()) == "page") {
    // "If either Handled or NewWindow properties are not set, the target content will be
    // opened on a popup window": Chromium has opened it already, without the host's scripts
    // or filters; a handled request closes it again.
    const std::string popup = info.value("targetId", std::string());
    auto* args = new NewWindowArgs(info.value("url", std::string()));
    new_window_requested.raise<NewWindowRequestedHandler>("NewWindowRequested", [&](auto* handler) {
      handler->Invoke(sender(), args);
    });
    // Copied out because the release below may free the args.
    const bool handled = args->handled();
    args->Release();
    if (handled) {
      m_engine->devtools->send("Target.closeTarget", Json{{"targetId", popup}});
    } else {
      open_popup(popup, info.value("url", std::string()));
    }
  } else if (method == "Target.targetDestroyed") {
    const auto popup = m_popups.find(params.value("targetId", std::string()));
    if (popup == m_popups.end()) return;
    // The map may hold the last owner, so this copy keeps the view alive through its close. The
    // entry is erased first and is gone by the time close runs.
    auto closing = popup->second;
    m_popups.erase(popup);
    closing->close();
  }
}

namespace {

constexpr wchar_t popup_class[] = L"CasementStandinPopup";

// A popup's own window: it sizes its web view to its client area, and closing it closes the
// page.
LRESULT CALLBACK popup_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  // Null while the window is being created and again once the view has begun to destroy it; such
  // messages take the default handling.
  auto* view = reinterpret_cast<View*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  try {
    if (view != nullptr && message == WM_SIZE) {
      GetClientRect(window, &view->m_bounds);
      view->apply_metrics();
      return 0;
    }
    if (view != nullptr && message == WM_CLOSE) {
      // The view's close destroys this window itself, so the message must not go on to the default
      // procedure, which would destroy it too.
      view->close();
      return 0;
    }
  } catch (...) {
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND make_popup_frame(const std::string& url) {
  // A function-local static registers the class once, however many popups open.
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = popup_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.lpszClassName = popup_class;
    return RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
  return CreateWindowExW(0, popup_class, wide(url).c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                         CW_USEDEFAULT, CW_USEDEFAULT, 800, 600, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

// "If either Handled or NewWindow properties are not set, the target content will be opened
// on a popup window": a plain window of its own, showing the page Chromium opened, with none
// of the host's scripts, filters or handlers.
void View::open_popup(const std::string& target, const std::string& url) {
  HWND frame = make_popup_frame(url);
  if (frame == nullptr) return;
  // A popup shares the engine but never goes through start, so it gets no controller and no web
  // view object, and no handler can be added to it.
  auto popup = std::make_shared<View>(m_engine, frame);
  popup->m_popup_frame = frame;
  popup->m_target = target;
  // The opener's map is the owner; dropping the entry lets the popup's view go.
  m_popups[target] = popup;
  std::weak_ptr<View> weak = popup;
  // The two null callbacks mean that a popup has no browser keys and no watchdog.
  popup->m_window = std::make_unique<ViewWindow>(
      frame, [weak](const char* method, Json params) {
        if (auto view = weak.lock()) view->send(method, std::move(params));
      },
      nullptr, nullptr);
  // Sizes sent during creation found no view, so the bounds are read once by hand below, and
  // WM_SIZE keeps them current afterwards.
  SetWindowLongPtrW(frame, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(popup.get()));
  GetClientRect(frame, &popup->m_bounds);
  m_engine->devtools->send(
      "Target.attachToTarget", Json{{"targetId", target}, {"flatten", true}}, {},
      [weak](tl::expected<Json, std::string> attached) {
        auto view = weak.lock();
        // The user may have closed the popup before the reply came.
        if (!view || !attached || view->m_closed) return;
        view->m_session = attached->value("sessionId", std::string());
        // Entered by session only, not in by_target, so the popup gets its page events but no
        // target events: its title and any windows it opens are not followed.
        view->m_engine->views[view->m_session] = view.get();
        view->send("Page.enable");
        view->apply_metrics();
        view->send("Page.startScreencast", Json{{"format", "png"}, {"everyNthFrame", 1}});
      });
}

void Engine::on_event(const std::string& method, const Json& params, const std::string& session) {
  // Screencast frames come often and carry a whole image each, so they are kept out of the trace.
  if (method != "Page.screencastFrame") trace("<-", method, params);
  try {
    if (!session.empty()) {
      const auto view = views.find(session);
      // Late events of a closed view find no entry and are dropped.
      if (view != views.end()) view->second->on_event(method, params);
      return;
    }
    if (method.starts_with("Target.")) {
      // A copy: a handler may close a view.
      const auto targets = by_target;
      for (const auto& [target, view] : targets) view->on_target_event(method, params);
    }
  } catch (const std::exception& error) {
    // A message of an unexpected shape makes the JSON library throw. It is reported and skipped,
    // so one bad event does not stop the ones after it.
    std::fprintf(stderr, "standin: %s could not be handled: %s\n", method.c_str(), error.what());
  }
}

void Engine::on_closed(const std::string& why) {
  // The flag goes up before the views are told, so calls their handlers make already find the
  // browser gone.
  if (std::exchange(browser_gone, true)) return;
  std::fprintf(stderr, "standin: the browser went away: %s\n", why.c_str());
  const auto open = views;
  for (const auto& [session, view] : open) view->browser_gone();
}

void Engine::close_browser_when_idle() {
  // Views and environment can be released in either order. Both View::close and the environment's
  // dispose call here, and the later of the two finds every condition met.
  if (!environment_released || !views.empty() || browser_gone || !devtools) return;
  devtools->send("Browser.close");
}

// Controller creation, from the environment.
HRESULT create_controller(const std::shared_ptr<Engine>& engine, HWND parent,
                          ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  // Bad arguments are answered at once; later failures reach the program through the handler.
  if (handler == nullptr) return E_POINTER;
  if (!IsWindow(parent)) return E_INVALIDARG;
  if (engine->browser_gone) return gone;
  auto view = std::make_shared<View>(engine, parent);
  // The view keeps itself until its controller is made or the making fails.
  Held<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> held(handler);
  // Posted so that the handler is not called before the creating call has returned. The closure
  // holds the view until start has passed it to its own callbacks.
  post_to_ui([view, held] {
    try {
      view->start(held.get());
    } catch (...) {
      held->Invoke(E_UNEXPECTED, nullptr);
    }
  });
  return S_OK;
}

namespace {

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  explicit Environment(std::shared_ptr<Engine> engine) : Object("Environment"), m_engine(std::move(engine)) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) noexcept override {
    note_call("Environment::CreateCoreWebView2Controller");
    try {
      return create_controller(m_engine, parent, handler);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) noexcept override {
    note_call("Environment::CreateWebResourceResponse");
    if (response == nullptr) return E_POINTER;
    if (quirks().large_responses_fail && content != nullptr) {
      STATSTG stat{};
      // Only a size above 4096 bytes fails: 4096 passes and 4097 does not. STATFLAG_NONAME leaves
      // out the stream's name, which would otherwise have to be freed. A stream that cannot tell
      // its size passes.
      if (SUCCEEDED(content->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart > 4096) {
        note_quirk("large-responses-fail");
        *response = nullptr;
        return E_OUTOFMEMORY;
      }
    }
    try {
      *response = make_response(content, status, reason, headers);
      return S_OK;
    } catch (...) {
      *response = nullptr;
      return E_OUTOFMEMORY;
    }
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) noexcept override {
    note_call("Environment::get_BrowserVersionString");
    return give_text(m_engine->version, version);
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                           EventRegistrationToken* token) noexcept override {
    note_call("Environment::add_NewBrowserVersionAvailable");
    if (token == nullptr) return E_POINTER;
    // The handler is not kept; the token only gives the program something to pass to the remove
    // call.
    token->value = next_token();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) noexcept override {
    note_call("Environment::remove_NewBrowserVersionAvailable");
    return S_OK;
  }

 private:
  void dispose() override {
    // Set before the check, which reads it. With views still open, the last one to close ends the
    // browser.
    m_engine->environment_released = true;
    m_engine->close_browser_when_idle();
  }
  std::shared_ptr<Engine> m_engine;
};

// The member pointer picks the text to read, so one function serves every string option. Null
// options, or an object without this interface, count as empty text.
std::wstring option_text(IUnknown* options, HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*getter)(LPWSTR*)) {
  ICoreWebView2EnvironmentOptions* typed = nullptr;
  if (options == nullptr ||
      FAILED(options->QueryInterface(ICoreWebView2EnvironmentOptions::iid, reinterpret_cast<void**>(&typed)))) {
    return {};
  }
  LPWSTR value = nullptr;
  std::wstring text;
  if (SUCCEEDED((typed->*getter)(&value)) && value != nullptr) text = value;
  // The getter allocates the string for the caller, so it is copied and then freed; CoTaskMemFree
  // accepts null when the getter gave nothing.
  CoTaskMemFree(value);
  typed->Release();
  return text;
}

// Space-separated arguments, as the runtime reads AdditionalBrowserArguments.
std::vector<std::string> split_arguments(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    // For "a  b" the pieces end at 1, 2 and 4: the middle one is empty and skipped, leaving a and
    // b. Quotes have no meaning, so an argument cannot contain a space.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::wstring default_user_data_folder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // The folder sits beside the program and adds to its full file name: app.exe gives
  // app.exe.WebView2.
  return std::wstring(path, length) + L".WebView2";
}

void create_environment(std::wstring user_data_folder, std::vector<std::string> arguments,
                        Held<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler) {
  // Chromium keeps its profile where the real runtime keeps its: EBWebView in the folder.
  const std::wstring profile = user_data_folder + L"\\EBWebView";
  // Every frame lives in the page's one renderer, so one session sees all of its frames.
  arguments.insert(arguments.begin(), {"--disable-features=IsolateOrigins,site-per-process",
                                       "--disable-site-isolation-trials", "--force-device-scale-factor=1"});
  // Starting the browser may take a while, so it runs off the UI thread, which stays free to
  // handle messages. The result is posted back, and everything after the launch happens on the UI
  // thread. Captured by value, since this function returns at once.
  std::thread([profile, arguments, handler] {
    auto launched = launch_browser(profile, arguments);
    post_to_ui([launched = std::move(launched), handler]() mutable {
      if (!launched) {
        std::fprintf(stderr, "standin: the browser did not start: %s\n", launched.error().c_str());
        handler->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
        return;
      }
      auto engine = std::make_shared<Engine>();
      // The engine owns the connection, so the connection's callbacks hold the engine weakly; a
      // strong pointer would keep both alive for good.
      std::weak_ptr<Engine> weak = engine;
      auto connected = DevTools::connect(
          launched->websocket_url,
          [weak](const std::string& method, const Json& params, const std::string& session) {
            if (auto engine = weak.lock()) engine->on_event(method, params, session);
          },
          [weak](const std::string& why) {
            if (auto engine = weak.lock()) engine->on_closed(why);
          });
      if (!connected) {
        std::fprintf(stderr, "standin: the browser's DevTools did not answer: %s\n", connected.error().c_str());
        handler->Invoke(E_FAIL, nullptr);
        return;
      }
      engine->devtools = std::move(*connected);
      // Switches on the Target events that on_target_event turns into titles, new windows and
      // closed popups.
      engine->devtools->send("Target.setDiscoverTargets", Json{{"discover", true}});
      engine->devtools->send("Browser.getVersion", Json::object(), {},
                             [weak](tl::expected<Json, std::string> version) {
                               auto engine = weak.lock();
                               if (!engine || !version) return;
                               const std::string product = version->value("product", std::string());
                               const auto slash = product.find('/');
                               // The part after the slash is the version: Name/1.2 gives 1.2, and
                               // a text without a slash is kept whole.
                               engine->version = slash == std::string::npos ? product : product.substr(slash + 1);
                             });
      // The only reply here that holds the engine strongly: until an environment takes it over,
      // nothing else would keep it alive once this function returns.
      engine->devtools->send(
          "Target.getTargets", Json::object(), {},
          [engine, handler](tl::expected<Json, std::string> targets) {
            if (!targets) {
              handler->Invoke(E_FAIL, nullptr);
              return;
            }
            for (const auto& target : member(*targets, "targetInfos")) {
              if (target.value("type", std::string()) == "page") {
                // Pages already open are saved for the first views, which take them instead of
                // creating new targets.
                engine->free_tabs.push_back(target.value("targetId", std::string()));
              }
            }
            auto* environment = new Environment(engine);
            handler->Invoke(S_OK, environment);
            // Drops the creating reference. If the handler kept none, the environment is disposed
            // here and, with no views, the browser is told to close.
            environment->Release();
          });
    });
  }).detach();
}

}  // namespace

}  // namespace standin

// The runtime's own entry point, which the program loads from EBWebView\x64 of the version
// folder when no loader DLL is beside it.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    standin::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  using namespace standin;
  // Called across a C boundary, so no exception may leave; anything unexpected becomes
  // E_UNEXPECTED.
  try {
    if (handler == nullptr) return E_POINTER;
    if (runtime_type != 0 && runtime_type != 1) return E_INVALIDARG;
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    // Results are delivered through the calling thread's message loop, so the thread has to be a
    // single-threaded apartment. A thread where COM is not initialised fails the query and gets
    // the same error.
    if (FAILED(CoGetApartmentType(&type, &qualifier)) || (type != APTTYPE_STA && type != APTTYPE_MAINSTA)) {
      return RPC_E_CHANGED_MODE;
    }
    // Comes before create_environment, whose launch thread posts its result to the UI thread.
    bind_ui_thread();
    note_call("CreateWebViewEnvironmentWithOptionsInternal");
    std::vector<std::string> arguments =
        split_arguments(utf8(option_text(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments)));
    const std::wstring language = option_text(options, &ICoreWebView2EnvironmentOptions::get_Language);
    // Added after the program's own arguments: a language of de gives --lang=de.
    if (!language.empty()) arguments.push_back("--lang=" + utf8(language));
    std::wstring folder = user_data_folder != nullptr && *user_data_folder != L'\0'
                              ? std::wstring(user_data_folder)
                              : default_user_data_folder();
    // Returns at once; whether the browser starts is told to the handler later, so S_OK here means
    // only that the arguments were accepted.
    create_environment(std::move(folder), std::move(arguments),
                       Held<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(handler));
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}
