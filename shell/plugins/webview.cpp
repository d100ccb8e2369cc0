#include "shell/plugins/webview.hpp"

#include "shell/plugins/window.hpp"

namespace casement {
namespace {

// The window holding the web view a command names, or the caller's own web view when it names
// none. Rejects the call and gives nothing when there is no such view.
WindowHandle* target_webview(const CommandCall& call) {
  auto label = label_argument(call, call.webview_label);
  if (!label) {
    call.reject(label.error());
    return nullptr;
  }
  for (WindowHandle* window : call.runtime.windows()) {
    if (window->webview_label() == *label) return window;
  }
  call.reject("webview not found");
  return nullptr;
}

class WebviewPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "webview"; }

  bool handle(const CommandCall& call) override {
    if (call.command == "get_all_webviews") {
      nlohmann::json views = nlohmann::json::array();
      for (WindowHandle* window : call.runtime.windows()) {
        views.push_back({{"windowLabel", window->label()}, {"label", window->webview_label()}});
      }
      call.resolve(std::move(views));
    } else if (call.command == "webview_position") {
      if (WindowHandle* window = target_webview(call)) call.resolve(window->webview_position());
    } else if (call.command == "webview_size") {
      if (WindowHandle* window = target_webview(call)) call.resolve(window->webview_size());
    } else if (call.command == "internal_toggle_devtools") {
      // Developer tools are switched off in this build and nothing here can open them, so the
      // toggle answers without effect once the web view is known.
      if (target_webview(call) != nullptr) call.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_webview_plugin() {
  return std::make_unique<WebviewPlugin>();
}

}  // namespace casement
