#include "shell/builtin_plugins.hpp"

#include "config/app_configuration.hpp"
#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/context.hpp"
#include "shell/services.hpp"
#include "shell/page_scripts.hpp"

namespace casement {
namespace {

// The window a command names by its `label` argument, or the calling window.
WindowHandle* target_window(const CommandCall& call, std::string_view command) {
  auto label = arg_optional_string(call.payload, command, "label");
  if (!label) {
    call.reject(label.error());
    return nullptr;
  }
  const std::string name = label->value_or(std::string(call.window_label));
  WindowHandle* window = call.runtime.window(name);
  if (window == nullptr) call.reject("window not found");
  return window;
}

class WindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  std::optional<std::string> page_script() const override { return drag_region_script(); }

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
      nlohmann::json labels = nlohmann::json::array();
      for (WindowHandle* window : call.runtime.windows()) labels.push_back(window->label());
      call.resolve(labels);
    } else {
      return false;
    }
    return true;
  }
};

// Reports the application's identity as the configuration holds it.
class AppPlugin final : public Plugin {
 public:
  AppPlugin(const tessfold::config::AppConfiguration& config,
            const tessfold::config::PackageDescription& package)
      : m_name(config.product_name.value_or(package.name)),
        m_version(config.version.value_or(package.version.to_string())),
        m_identifier(config.identifier) {}

  std::string_view name() const override { return "app"; }

  bool handle(const CommandCall& call) override {
    if (call.command == "name") {
      call.resolve(m_name);
    } else if (call.command == "version") {
      call.resolve(m_version);
    } else if (call.command == "identifier") {
      call.resolve(m_identifier);
    } else if (call.command == "casement_version") {
      call.resolve(std::string(shell_version));
    } else {
      return false;
    }
    return true;
  }

 private:
  std::string m_name;
  std::string m_version;
  std::string m_identifier;
};

// Carries the platform's path separator and list delimiter into every page.
class PathPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }
  std::optional<std::string> page_script() const override { return path_script("/", ":"); }
  bool handle(const CommandCall&) override { return false; }
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> builtin_plugins(const Context& context, Services&) {
  const auto& config = context.config;
  const auto& package = context.package;
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::make_unique<WindowPlugin>());
  plugins.push_back(std::make_unique<PathPlugin>());
  plugins.push_back(std::make_unique<AppPlugin>(config, package));
  return plugins;
}

}  // namespace casement
