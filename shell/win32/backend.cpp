// The Windows backend: the message loop, the windows, and the gate in front of the web engine.
#include <windows.h>
// After windows.h, which it builds on.
#include <objbase.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "shell/core/app.hpp"
#include "shell/core/events.hpp"
#include "shell/core/fatal.hpp"
#include "shell/win32/dirs.hpp"
#include "shell/win32/engine.hpp"
#include "shell/win32/monitors.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/webview_runtime.hpp"
#include "shell/win32/window.hpp"

namespace casement::win32 {
namespace {

using tessfold::config::WindowDefinition;

class Win32Runtime final : public Runtime {
 public:
  explicit Win32Runtime(App& app) : m_app(app) {}
  ~Win32Runtime() override { close_all(); }

  // Ends the message loop; the loop's code is this one, whatever the quit message carries.
  void exit(int code) override {
    m_exit_code = code;
    PostQuitMessage(code);
  }
  WindowHandle* window(std::string_view label) override {
    const auto it = m_windows.find(std::string(label));
    return it == m_windows.end() ? nullptr : it->second.get();
  }
  std::vector<WindowHandle*> windows() override {
    std::vector<WindowHandle*> list;
    for (auto& [label, window] : m_windows) list.push_back(window.get());
    return list;
  }
  std::vector<std::string> webview_labels() override {
    std::vector<std::string> labels;
    for (auto& [label, window] : m_windows) {
      if (window->webview() != nullptr) labels.push_back(label);
    }
    return labels;
  }
  void evaluate_script(std::string_view webview_label, const std::string& script) override {
    const auto it = m_windows.find(std::string(webview_label));
    if (it != m_windows.end() && it->second->webview() != nullptr) {
      it->second->webview()->evaluate_script(script);
    }
  }
  Services& services() override { return m_app.services(); }

  tl::expected<void, std::string> create_window(const WindowDefinition& definition);
  int exit_code() const { return m_exit_code; }
  void close_all() {
    while (!m_windows.empty()) m_windows.erase(m_windows.begin());
  }

 private:
  void on_destroyed(Win32Window& window) {
    const std::string label = window.label();  // erase() deletes the window and its label
    m_windows.erase(label);
    // The last window is gone: nothing in the application prevents the exit request.
    if (m_windows.empty()) exit(0);
  }

  App& m_app;
  std::map<std::string, std::unique_ptr<Win32Window>> m_windows;
  int m_exit_code = 0;
};

tl::expected<void, std::string> Win32Runtime::create_window(const WindowDefinition& definition) {
  auto window = Win32Window::create(definition, m_app.context().default_window_icon,
                                    [this](Win32Window& gone) { on_destroyed(gone); });
  if (!window) return tl::make_unexpected(window.error());

  // The web engine's gate. The window stays hidden until a web view fills it, so a failure
  // here leaves nothing on screen.
  const auto version = installed_webview_runtime();
  if (!version) {
    // Without the dialog the failure still goes on: the error below is what counts.
    (void)show_missing_runtime_dialog();
    return tl::make_unexpected(std::string(missing_runtime_error));
  }
  auto profile = browsing_profile_folder(m_app.context().config.identifier);
  if (!profile) return tl::make_unexpected(profile.error());
  auto webview = create_webview(
      WebViewRequest{(*window)->hwnd(), definition, m_app, *this, std::move(*profile), *version});
  if (!webview) return tl::make_unexpected(webview.error());
  (*window)->attach(std::move(*webview));
  const std::string label = definition.label;
  (*window)->report_events(WindowEvents{
      [this, label](std::string_view event, const nlohmann::json& payload) {
        EventBus& bus = services().events;
        // The window's own page goes with it and hears nothing of it.
        if (event == window_event::destroyed) bus.forget_webview(label);
        (void)bus.emit_to(*this, EventTarget::window(label), event, payload);  // fixed names
      },
      [this, label] {
        return services().events.has_listeners(EventTarget::window(label),
                                               window_event::close_requested);
      }});

  auto& placed = m_windows[definition.label];
  placed = std::move(*window);
  if (definition.visible) placed->show();
  return {};
}

// COM on the main thread in a single-threaded apartment, as the shell's functions and the
// web engine require; undone when the backend ends.
class ComApartment {
 public:
  ComApartment() : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(m_result)) CoUninitialize();
  }
  HRESULT result() const { return m_result; }

 private:
  HRESULT m_result;
};

}  // namespace
}  // namespace casement::win32

namespace casement {

tl::expected<void, std::string> run_platform(App& app) {
  win32::ComApartment apartment;
  if (FAILED(apartment.result())) {
    return tl::make_unexpected("failed to initialise COM: " +
                               win32::hresult_message(apartment.result()));
  }
  win32::become_dpi_aware();
  if (app.context().assets) app.context().assets->setup();

  int code = 0;
  {
    win32::Win32Runtime runtime(app);
    for (const auto& definition : app.context().config.app.windows) {
      if (!definition.create) continue;
      if (auto created = runtime.create_window(definition); !created) {
        runtime.close_all();
        fatal("Failed to setup app: " + created.error());
      }
    }
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    code = runtime.exit_code();
  }
  std::exit(code);
}

}  // namespace casement
