#pragma once

// The WebView2 engine of one window: environment and controller over the window's client
// area, the web view's settings, the page scripts, the transport and local origin through
// WebResourceRequested, the message channel, and the engine's events.

#include <windows.h>

#include <functional>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "shell/win32/com.hpp"
#include "shell/win32/webview2.hpp"

#include "shell/core/app.hpp"
#include "shell/core/shell_pages.hpp"
#include "shell/win32/engine.hpp"

namespace casement::win32 {

// Why the engine did not start: no runtime could be loaded (the caller shows the
// missing-runtime dialog), or a step failed with the system's text.
struct EngineFailure {
  bool runtime_missing = false;
  std::string text;
};

// The engine reaches a custom scheme S only as http(s)://S.localhost.
inline std::wstring scheme_host(std::string_view scheme, bool use_https_scheme) {
  return (use_https_scheme ? L"https://" : L"http://") + to_wide(scheme) + L".localhost";
}

// The address filters the engine hands to WebResourceRequested: the transport endpoint and
// the local origin, in their WebView2 forms.
inline std::vector<std::wstring> resource_filters(bool use_https_scheme) {
  return {scheme_host(ipc_scheme, use_https_scheme) + L"/*",
          scheme_host(local_scheme, use_https_scheme) + L"/*"};
}

// Engine callbacks hold it weakly, so one that arrives after its window is gone finds nothing;
// create_webview() hands the window a WebView that owns it.
class WebView2Engine : public std::enable_shared_from_this<WebView2Engine> {
 public:
  using Started = std::function<void(tl::expected<void, EngineFailure>)>;

  WebView2Engine(App& app, Runtime& runtime, const tessfold::config::WindowDefinition& definition,
                 HWND window);
  WebView2Engine(const WebView2Engine&) = delete;
  WebView2Engine& operator=(const WebView2Engine&) = delete;
  ~WebView2Engine();

  // Creates the environment (in-process, on the UI thread, which the backend has put in a
  // single-threaded apartment) and the controller, applies the settings, adds the page scripts one after another, registers the
  // transport and events and navigates to the start address. `started` runs exactly once.
  void start(const std::wstring& user_data_folder, Started started);

  // The window's client area changed size or scale: the web view covers `bounds`.
  void set_bounds(const RECT& bounds);
  // The window moved: the engine places its popups (menus, pickers) from this.
  void parent_moved();
  // The window got the keyboard focus: it passes to the page.
  void focus();
  // Runs a script in the current top document; nothing before the web view exists.
  void evaluate_script(const std::string& script);
  void set_visible(bool visible);
  void after_scripts(std::function<void()> done);

 private:
  void fail(std::string text);
  void on_environment(HRESULT result, webview2::ICoreWebView2Environment* environment);
  void on_controller(HRESULT result, webview2::ICoreWebView2Controller* controller);
  tl::expected<void, std::string> apply_settings();
  tl::expected<void, std::string> register_handlers();
  void add_script(std::size_t index);
  void navigate();

  HRESULT on_resource_requested(webview2::ICoreWebView2WebResourceRequestedEventArgs* args) noexcept;
  HRESULT on_message(webview2::ICoreWebView2WebMessageReceivedEventArgs* args) noexcept;
  HRESULT on_content_loading(IUnknown* args) noexcept;
  HRESULT on_navigation_starting(webview2::ICoreWebView2NavigationStartingEventArgs* args) noexcept;
  HRESULT on_navigation_completed(webview2::ICoreWebView2NavigationCompletedEventArgs* args) noexcept;
  HRESULT on_process_failed(webview2::ICoreWebView2ProcessFailedEventArgs* args) noexcept;
  // An event handler that passes the event's args to `method` while the engine lives.
  template <typename Interface, typename Args>
  ComPtr<Interface> event_handler(HRESULT (WebView2Engine::*method)(Args*) noexcept);
  void post_channel_reply(std::uint32_t callback, const std::string& reply_json);

  // The engine's own answers to a failed main-frame load (the shell's error page, retried on
  // its own) and to a page process that ended (the crash page and one reload), as on Linux,
  // and a new web view when the browser process has gone.
  enum class ShellPage { none, failed_load, crashed };
  enum class Recovery { none, page_ended, browser_ended };
  void show(ShellPage kind, const std::string& html, const std::string& address);
  void schedule_retry(std::chrono::milliseconds delay);
  void cancel_retry();
  void load_again();
  void recover();
  static void CALLBACK on_timer(HWND window, UINT message, UINT_PTR id, DWORD time) noexcept;

  App& m_app;
  Runtime& m_runtime;
  const tessfold::config::WindowDefinition& m_definition;
  HWND m_window;
  RECT m_bounds{};
  Started m_started;
  std::vector<std::wstring> m_scripts;
  ComPtr<webview2::ICoreWebView2Environment> m_environment;
  ComPtr<webview2::ICoreWebView2Controller> m_controller;
  ComPtr<webview2::ICoreWebView2> m_webview;
  // Put on a request whose own answer could not be made, so that it never goes on to the
  // network.
  ComPtr<webview2::ICoreWebView2WebResourceResponse> m_last_resort;

  std::wstring m_profile_folder;
  RecoveryTiming m_timing;
  RetryBackoff m_backoff{m_timing.first_retry, m_timing.max_retry};
  bool m_retry_pending = false;
  // The shell page being loaded, until its navigation completes, and the one on show.
  ShellPage m_loading = ShellPage::none;
  ShellPage m_showing = ShellPage::none;
  std::string m_address;     // the address the shell page stands for
  std::string m_navigating;  // the main frame's latest navigation
  bool m_auto_reload = false;
  std::optional<std::chrono::steady_clock::time_point> m_last_crash;
  Recovery m_recovery = Recovery::none;
};

}  // namespace casement::win32
