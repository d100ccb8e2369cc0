#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "shell/core/plugin.hpp"

namespace tessfold::config {
struct AppConfiguration;
struct PackageDescription;
}  // namespace tessfold::config

namespace casement {

// The packaging a build was made for, as the build tells it (the CMake setting
// CASEMENT_BUNDLE_TYPE): "nsis", "msi", "deb", "rpm", "appimage" or "app". A plain build,
// made by no packager, has none, and pages get null.
std::optional<std::string> bundle_type();

// The channel id of a channel reference as pages send it, "__CHANNEL__:<id>"; none for any
// other text.
std::optional<std::uint32_t> parse_channel_reference(std::string_view reference);

// A page's channel that hears a plugin's event.
struct PluginListener {
  std::string webview;
  std::string event;
  std::uint32_t channel = 0;

  bool operator==(const PluginListener&) const = default;
};

// The plugin listeners that pages have registered, in the order they were added.
class PluginListeners {
 public:
  // Adding the same listener again changes nothing.
  void add(PluginListener listener);
  // Removes the listener; false when there is no such listener (never added, already
  // removed, or another web view's).
  bool remove(const PluginListener& listener);
  std::vector<PluginListener> of_event(std::string_view event) const;
  std::size_t size() const { return m_listeners.size(); }

 private:
  std::vector<PluginListener> m_listeners;
};

// The "app" plugin: the application's name, version and identifier as the configuration
// holds them, the shell's version, the bundle type, and plugin listener registration.
std::unique_ptr<Plugin> make_app_plugin(const tessfold::config::AppConfiguration& config,
                                        const tessfold::config::PackageDescription& package);

}  // namespace casement
