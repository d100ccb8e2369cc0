/*
 * Builds the shell's standard plugin list from the application's configuration and the shared
 * services. The event plugin receives the event registry, while the image, resources, menu and
 * tray plugins all receive one resource store. Position in the list matters, because it decides
 * the order of page scripts and which plugin is found first for a name.
 */
#include "shell/core/builtin_plugins.hpp"

#include "shell/core/context.hpp"
#include "shell/core/services.hpp"
#include "shell/plugins/app.hpp"
#include "shell/plugins/event.hpp"
#include "shell/plugins/image.hpp"
#include "shell/plugins/menu.hpp"
#include "shell/plugins/path.hpp"
#include "shell/plugins/resources.hpp"
#include "shell/plugins/tray.hpp"
#include "shell/plugins/webview.hpp"
#include "shell/plugins/window.hpp"

namespace casement {

std::vector<std::unique_ptr<Plugin>> builtin_plugins(const Context& context, Services& services) {
  const auto& config = context.config;
  const auto& package = context.package;
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(make_window_plugin());
  plugins.push_back(make_path_plugin(config.identifier));
  plugins.push_back(make_app_plugin(config, package));
  plugins.push_back(make_event_plugin(services.events));
  plugins.push_back(make_webview_plugin());
  plugins.push_back(make_image_plugin(services.resources));
  plugins.push_back(make_resources_plugin(services.resources));
  // Configured values win over the package's own: with a product name set but no version, the menu
  // gets that product name and the package version as text.
  plugins.push_back(make_menu_plugin(services.resources, menu_platform(),
                                     {config.product_name.value_or(package.name),
                                      config.version.value_or(package.version.to_string())}));
  plugins.push_back(make_tray_plugin(services.resources, tray_platform(), config.identifier));
  return plugins;
}

}  // namespace casement
