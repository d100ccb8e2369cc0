#pragma once

// Where the web engine plugs into a window of the Windows backend.
//
// The backend creates each window hidden, checks that the WebView2 runtime is installed (and
// shows the missing-runtime dialog when it is not), and then calls create_webview(). Only when
// that succeeds does it show the window. The engine implements create_webview() and WebView;
// nothing else of the backend needs to change for it.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <tl/expected.hpp>

#include "config/window_definition.hpp"
#include "shell/core/app.hpp"

namespace casement::win32 {

// One window's web view, as the window drives it. Called on the main thread only.
class WebView {
 public:
  virtual ~WebView() = default;
  // The window's content area changed: the view fills `bounds`, in client pixels.
  virtual void set_bounds(const RECT& bounds) = 0;
  // Runs a script in the current document's main frame; nothing when there is none.
  virtual void evaluate_script(const std::string& script) = 0;
  // The window was minimised (false) or shown again (true).
  virtual void set_visible(bool visible) = 0;
  // The window got the keyboard focus: the view takes it.
  virtual void focus() = 0;
  // The window moved on screen: the view places its popups from the new position.
  virtual void parent_moved() = 0;
  // Runs `done` on the main thread, from the message loop, once every script evaluated so far
  // has run. It may never run when the page is stuck or the view goes first.
  virtual void after_scripts(std::function<void()> done) = 0;
};

// Everything the engine needs to make a window's web view.
struct WebViewRequest {
  HWND parent;  // the window, created but not yet shown; the view fills its client area
  const tessfold::config::WindowDefinition& definition;  // user agent, URL, engine settings
  App& app;                     // context (scripts, assets, invoke key) and dispatch of page calls
  Runtime& runtime;             // handed to dispatch for each call
  std::wstring profile_folder;  // %LOCALAPPDATA%\<identifier>: the engine's user data folder
  std::string runtime_version;  // the installed WebView2 runtime's version
};

// Creates the web view of one window and starts loading the definition's URL. An error ends
// start-up with "Failed to setup app: " and the error. Implemented by the engine.
tl::expected<std::unique_ptr<WebView>, std::string> create_webview(const WebViewRequest& request);

}  // namespace casement::win32
