/*
 * Answers a small set of window commands and assembles a plugin list that starts with the plugin
 * doing so. Each window command first resolves its target through one shared helper, then reads or
 * changes that window and resolves the call. The remaining plugins come from factories, two of
 * which are handed the same resource store from the services.
 */
#include "shell/builtin_plugins.hpp"

#include "config/app_configuration.hpp"
#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/context.hpp"
#include "shell/services.hpp"
#include "shell/page_scripts.hpp"
#include "shell/plugins/app.hpp"
#include "shell/plugins/image.hpp"
#include "shell/plugins/path.hpp"
#include "shell/plugins/resources.hpp"

namespace casement {
namespace {

// The window a command names by its `label` argument, or the calling window.
WindowHandle* target_window(const CommandCall& call, std::string_view command) {
  // A failed read of the argument rejects the call, while an absent label is a valid result and
  // falls back to the caller below.
  auto label = arg_optional_string(call.payload, command, "label");
  if (!label) {
    call.reject(label.error());
    return nullptr;
  }
  const std::string name = label->value_or(std::string(call.window_label));
  WindowHandle* window = call.runtime.window(name);
  // A null result means the call has already been rejected, so callers must return without
  // answering again.
  if (window == nullptr) call.reject("window not found");
  return window;
}

class WindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  std::optional<std::string> page_script() const override { return drag_region_script(); }

  // The result says whether the command is known, not whether it succeeded: a call rejected for a
  // missing window still returns true. False is kept for unknown names and leaves the call
  // unanswered here.
  bool handle(const CommandCall& call) override {
    if (call.command == "title") {
      if (WindowHandle* window = target_window(call, "title")) call.resolve(window->title());
    } else if (call.command == "is_maximized") {
      if (WindowHandle* window = target_window(call, "is_maximized")) {
        call.resolve(window->is_maximized());
      }
    } else if (call.command == "internal_toggle_maximize") {
      if (WindowHandle* window = target_window(call, "internal_toggle_maximize")) {
        window->toggle_maximize();
        call.resolve(nullptr);
      }
    } else if (call.command == "get_all_windows") {
      // Starting from an explicit array makes the answer [] rather than null when there are no
      // windows.
      nlohmann::json labels = nlohmann::json::array();
      for (WindowHandle* window : call.runtime.windows()) labels.push_back(window->label());
      call.resolve(labels);
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> builtin_plugins(const Context& context, Services& services) {
  const auto& config = context.config;
  const auto& package = context.package;
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::make_unique<WindowPlugin>());
  plugins.push_back(make_path_plugin(config.identifier));
  plugins.push_back(make_app_plugin(config, package));
  plugins.push_back(make_image_plugin(services.resources));
  plugins.push_back(make_resources_plugin(services.resources));
  return plugins;
}

}  // namespace casement
