/*
 * Turns the build's constant texts into one settings tree plus a package description.
 * build_configuration fills the tree step by step, takes the window and installer settings from
 * two local helpers, and parses two addresses and the version on the way. A failed parse returns
 * at once and drops the partly filled tree, so a caller gets a complete Configuration or an error
 * text.
 */
#include "config/app_configuration.hpp"

namespace tessfold::config {
namespace {

// Authors, description and package name are constant texts of the executable.
constexpr std::string_view package_authors = "you";
constexpr std::string_view package_description = "Casement UI";
constexpr std::string_view package_crate_name = "tessfold-desktop";

WindowDefinition main_window(Url dashboard, std::string_view product_name) {
  WindowDefinition window;
  window.label = "main";
  window.create = true;
  window.url = ExternalUrl{std::move(dashboard)};
  window.user_agent = std::string(user_agent);
  window.drag_drop_enabled = true;
  window.center = true;
  window.width = 1280;
  window.height = 800;
  window.min_width = 900;
  window.min_height = 600;
  window.title = std::string(product_name);
  return window;
}

BundleSettings bundle_settings() {
  BundleSettings bundle;
  bundle.active = true;
  bundle.targets = std::vector<std::string>{"all"};
  bundle.icon = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                 "icons/icon.ico"};
  return bundle;
}

}  // namespace

tl::expected<Configuration, std::string> build_configuration(const BuildConstants& constants) {
  AppConfiguration config;
  config.product_name = std::string(constants.product_name);
  config.version = std::string(constants.version);
  config.identifier = std::string(constants.identifier);

  auto dashboard = Url::parse(constants.dashboard_url);
  if (!dashboard) return tl::make_unexpected(dashboard.error());
  // Moves the parsed URL out, so `dashboard` must not be read after this line.
  config.app.windows.push_back(main_window(std::move(*dashboard), constants.product_name));
  config.app.security = SecuritySettings{};
  config.app.with_global_bridge = true;

  auto dev_url = Url::parse(constants.dev_url);
  if (!dev_url) return tl::make_unexpected(dev_url.error());
  config.build.dev_url = std::move(*dev_url);
  config.build.frontend_dist = FrontendDistFolder{"../dist"};

  config.bundle = bundle_settings();

  // The tree above already holds the version as plain text; the package needs it parsed, so a
  // malformed version fails only here.
  auto version = Version::parse(constants.version);
  if (!version) return tl::make_unexpected(version.error());
  // The last three members are string_views. They outlive this call because they point at string
  // literals; a text built at run time would dangle.
  PackageDescription package{std::string(constants.product_name), std::move(*version),
                             package_authors, package_description, package_crate_name};
  return Configuration{std::move(config), std::move(package)};
}

}  // namespace tessfold::config
