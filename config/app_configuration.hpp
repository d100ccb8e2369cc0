#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "config/security_settings.hpp"
#include "config/url.hpp"
#include "config/version.hpp"
#include "config/window_definition.hpp"

namespace tessfold::config {

struct TrayIconSettings {
  std::string id;
  std::string icon_path;
};

struct ApplicationRecord {
  std::vector<WindowDefinition> windows;
  SecuritySettings security;
  std::optional<TrayIconSettings> tray_icon;
  bool with_global_bridge = false;
};

// Where the front-end's built files come from.
struct FrontendDistFolder {
  std::string path;
};
using FrontendDist = std::variant<Url, FrontendDistFolder, std::vector<std::string>>;

struct BuildSettings {
  std::optional<std::string> runner;
  std::optional<Url> dev_url;
  std::optional<FrontendDist> frontend_dist;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_bundle_command;
  std::vector<std::string> features;
  bool remove_unused_commands = false;
};

struct MacDmgSettings {
  std::uint32_t window_width = 660;
  std::uint32_t window_height = 400;
  std::int32_t app_position_x = 180;
  std::int32_t app_position_y = 170;
  std::int32_t application_folder_position_x = 480;
  std::int32_t application_folder_position_y = 170;
};
struct MacosBundleSettings {
  std::string minimum_system_version = "10.13";
  MacDmgSettings dmg;
};
struct IosBundleSettings {
  std::string minimum_system_version = "14.0";
};
struct RpmBundleSettings {
  std::string release = "1";
};
struct LinuxBundleSettings {
  RpmBundleSettings rpm;
};
struct AndroidBundleSettings {
  std::uint32_t min_sdk_version = 24;
};
struct WindowsBundleSettings {
  std::optional<std::string> certificate_thumbprint;  // no code signing
  std::optional<std::string> sign_command;
};

// How installers are made. Nothing reads it at run time.
struct BundleSettings {
  bool active = false;
  std::optional<std::vector<std::string>> targets;  // installer formats: the packager's choice
  std::vector<std::string> icon;
  std::optional<std::string> publisher;
  std::optional<std::string> homepage;
  std::optional<std::string> copyright;
  std::optional<std::string> category;
  std::optional<std::string> short_description;
  std::optional<std::string> long_description;
  IosBundleSettings ios;
  MacosBundleSettings macos;
  LinuxBundleSettings linux;
  AndroidBundleSettings android;
  WindowsBundleSettings windows;
};

struct AppConfiguration {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  ApplicationRecord app;
  BuildSettings build;
  BundleSettings bundle;
  std::map<std::string, nlohmann::json> plugins;
};

struct PackageDescription {
  std::string name;
  Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view crate_name;
};

struct Configuration {
  AppConfiguration config;
  PackageDescription package;
};

// The values the build fixes for this product.
struct BuildConstants {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view dashboard_url;
  std::string_view dev_url;
};

// The constants of this build, from CMake's TESSFOLD_* settings.
const BuildConstants& build_constants();

// The user agent every request of the dashboard window carries.
inline constexpr std::string_view user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 TessfoldDesktop/1.0";

// Builds the whole settings tree. The three parses run in order (dashboard URL, development
// server address, version); the first failure is returned as its parser's message.
tl::expected<Configuration, std::string> build_configuration(const BuildConstants& constants);

}  // namespace tessfold::config
