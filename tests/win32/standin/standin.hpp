#pragma once

// The WebView2 stand-in runtime: what its objects share. It implements, over a headless
// Chromium (devtools.hpp), every WebView2 interface the program calls, with the behaviour
// Microsoft documents: results and events arrive through the UI thread's message loop, never
// inside the call that asked for them; a request whose response is not put goes on to the
// network; scripts added before a navigation run before the document's own.
//
// It also keeps accounts a test reads after the program has ended: COM references handed out
// and given back, calls made off the UI thread, events that reached a removed handler, and
// requests that went on to the network.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/win32/webview2.hpp"
#include "tests/win32/standin/devtools.hpp"

namespace standin {

using namespace casement::win32::webview2;

// Interfaces the program's own declarations leave opaque, declared here so the stand-in can
// call or implement them. Where the interface facts table gives no id, the object answers to
// IUnknown only (a null id matches no query).
struct ContentLoadingHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};
struct ContentLoadingArgs : IUnknown {
  static constexpr GUID iid{};
  virtual HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) = 0;
};
struct SourceChangedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};
struct SourceChangedArgs : IUnknown {
  static constexpr GUID iid{};
  virtual HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) = 0;
};
struct NewWindowRequestedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};
struct NewWindowRequestedArgs : IUnknown {
  static constexpr GUID iid = iid_from_text("34acb11c-fc37-4418-9132-f9c21d1eafb9");
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(IUnknown** features) = 0;
};
struct HttpResponseHeaders : IUnknown {
  static constexpr GUID iid = iid_from_text("03c5ff5a-9b45-4a88-881c-89a9f328619c");
  virtual HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                               ICoreWebView2HttpHeadersCollectionIterator** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) = 0;
};

// Text between the program's UTF-16 and the protocol's UTF-8.
std::string utf8(const wchar_t* text);
std::string utf8(std::wstring_view text);
std::wstring wide(std::string_view text);
// A CoTaskMemAlloc copy for an out-parameter; E_POINTER, E_OUTOFMEMORY or S_OK.
HRESULT give_text(std::string_view text, LPWSTR* out);
std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);

// The behaviours of a real runtime a test can ask for, from $CASEMENT_STANDIN_QUIRKS.
struct Quirks {
  bool preflight_drops_body = false;     // "preflight-drops-body": a POST after an answered OPTIONS has no content
  bool no_origin = false;                // "no-origin": requests come without their Origin header
  bool options_never_answered = false;   // "options-never-answered": a host answer to OPTIONS never reaches the page
  // Failures of the runtime's own calls, to drive the program's failure paths:
  bool post_request_unavailable = false;  // "post-request-unavailable": get_Request fails for a POST
  bool large_responses_fail = false;      // "large-responses-fail": no response with more than 4 KiB of content can be made
  std::vector<std::string> unknown;      // names the stand-in does not know: the test is wrong
};
const Quirks& quirks();

// The accounts.
struct Account;  // one object's entry; never freed, so a late Release still finds it
Account* open_account(const char* kind);
ULONG account_add_ref(Account* account);
// The count left; an extra release is recorded and leaves 0.
ULONG account_release(Account* account, bool& last);
// Called at the top of every interface method: records calls off the UI thread.
void note_call(const char* method);
void note_late_event(const char* event);
void note_to_network(const std::string& url, bool carried_invoke_key);
// A quirk changed what the program or the page saw.
void note_quirk(const char* name);
// One of the runtime's own browser keys did its work: "reload", "print", "find", "zoom",
// "devtools". Printing, finding, zooming and the tools have no window here, so they are noted.
void note_browser_action(const char* action);
// Writes the accounts to $CASEMENT_STANDIN_ACCOUNTS (a Unix path), if set.
void write_accounts();

// The IUnknown half of every object the stand-in hands out, over one interface chain: the
// interface itself and the bases it names in `Bases`. An object's memory is never given back,
// so an extra Release is recorded instead of corrupting the heap; on the last release its
// payload goes (dispose()).
template <typename Interface, typename... Bases>
class Object : public Interface {
 public:
  explicit Object(const char* kind) : m_account(open_account(kind)) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Interface::iid) ||
        (IsEqualIID(iid, Bases::iid) || ...)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return account_add_ref(m_account); }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    bool last = false;
    const ULONG left = account_release(m_account, last);
    if (last) {
      try {
        dispose();
      } catch (...) {
      }
    }
    return left;
  }

  // A new reference for an out-parameter or an event's argument.
  Interface* hand_out() {
    AddRef();
    return this;
  }

 protected:
  virtual void dispose() {}

 private:
  Account* m_account;
};

// A reference to an object of the program's (a handler), released on drop.
template <typename T>
class Held {
 public:
  Held() = default;
  explicit Held(T* raw) : m_raw(raw) {
    if (m_raw != nullptr) m_raw->AddRef();
  }
  Held(const Held& other) : Held(other.m_raw) {}
  Held& operator=(Held other) noexcept {
    std::swap(m_raw, other.m_raw);
    return *this;
  }
  ~Held() {
    if (m_raw != nullptr) m_raw->Release();
  }
  T* get() const { return m_raw; }
  T* operator->() const { return m_raw; }
  explicit operator bool() const { return m_raw != nullptr; }

 private:
  T* m_raw = nullptr;
};

// The browser behind one environment, shared by its web views.
struct Engine;
class View;

// Creates a web view's controller over `parent` and hands it to `handler` later.
HRESULT create_controller(const std::shared_ptr<Engine>& engine, HWND parent,
                          ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
// A response object for CreateWebResourceResponse.
ICoreWebView2WebResourceResponse* make_response(IStream* content, int status, LPCWSTR reason,
                                                LPCWSTR headers);

// What a page's intercepted request needs to be answered.
struct PausedRequest {
  std::string request_id;
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // nothing: no content
};
// The args object of WebResourceRequested for `request`; `answer` runs once, on the UI
// thread, when the handler has returned without a deferral or its deferral completed, with
// the response that was put (or null).
using Answer = std::function<void(ICoreWebView2WebResourceResponse* response)>;
ICoreWebView2WebResourceRequestedEventArgs* make_resource_args(PausedRequest request, Answer answer);
// Once the handler has returned: answers now unless a deferral was taken.
void resource_handler_returned(ICoreWebView2WebResourceRequestedEventArgs* args);
// The response's parts, for Fetch.fulfillRequest.
struct ResponseParts {
  int status = 200;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
ResponseParts response_parts(ICoreWebView2WebResourceResponse* response);

}  // namespace standin
