#pragma once

// The stand-in runtime's line to its engine: a headless Chromium on the Linux side, started
// from under Wine and driven over its DevTools protocol (HTTP upgrade to a WebSocket on
// loopback, one JSON text message per command, reply or event).
//
// Threading: a connection belongs to the thread that made it (the runtime's UI thread, which
// runs a message loop). A reader thread takes frames off the socket and posts each message to
// a message-only window of that thread, so every reply callback and event handler runs on the
// UI thread, from the message loop, never inside the call that asked for it.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace standin {

using Json = nlohmann::json;

// A browser started for one user data folder.
struct Browser {
  std::string websocket_url;  // the browser target's ws://127.0.0.1:<port>/devtools/browser/<id>
  std::string profile_folder;  // the Unix path of Chromium's --user-data-dir
};

// Starts Chromium headless on loopback with its profile in `profile_folder` (a Windows path,
// made if missing), a debugging port of the system's choice, and `extra_arguments`; waits
// (at most 30 s) until the browser has written its DevToolsActivePort file. Blocking: called
// from a worker thread. The browser program is $CASEMENT_STANDIN_BROWSER, else
// /usr/bin/chromium.
tl::expected<Browser, std::string> launch_browser(const std::wstring& profile_folder,
                                                  const std::vector<std::string>& extra_arguments);

// Makes the calling thread the runtime's UI thread (once; later calls from it do nothing):
// a message-only window there receives every task posted below.
void bind_ui_thread();
// The UI thread's id, 0 before bind_ui_thread().
DWORD ui_thread_id();
// Runs `task` on the UI thread from its message loop, later. Safe from any thread; a task
// that throws is caught and written to standard error.
void post_to_ui(std::function<void()> task);

class DevTools : public std::enable_shared_from_this<DevTools> {
 public:
  // A command's outcome: its "result" object, or the protocol's error message.
  using Reply = std::function<void(tl::expected<Json, std::string>)>;
  // An event: its method, its params, and the session it belongs to ("" for the browser's).
  using Event = std::function<void(const std::string& method, const Json& params,
                                   const std::string& session)>;
  // The socket closed or failed: the browser went away. Runs once, on the UI thread.
  using Closed = std::function<void(const std::string& why)>;

  // Connects to `websocket_url` from the UI thread (bind_ui_thread() first), which must run a
  // message loop. Blocking for the connect and the handshake only.
  static tl::expected<std::shared_ptr<DevTools>, std::string> connect(
      const std::string& websocket_url, Event on_event, Closed on_closed);

  DevTools(const DevTools&) = delete;
  DevTools& operator=(const DevTools&) = delete;
  ~DevTools();

  // Sends {"id", "method", "params", "sessionId"?}; `reply` (if any) runs later on the UI
  // thread with the outcome. After the socket closed, the reply gets "the browser is gone".
  void send(std::string_view method, Json params = Json::object(), std::string_view session = {},
            Reply reply = nullptr);

  // Closes the socket; no reply or event runs after this returns.
  void close();

 private:
  DevTools() = default;
  struct State;
  std::shared_ptr<State> m_state;
  friend struct State;
};

}  // namespace standin
