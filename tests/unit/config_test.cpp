#include <gtest/gtest.h>

#include "config/app_configuration.hpp"

namespace tessfold::config {
namespace {

constexpr std::string_view expected_user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 TessfoldDesktop/1.0";

BuildConstants constants_with(std::string_view dashboard, std::string_view version = "0.1.0",
                              std::string_view dev = "http://localhost:1420/") {
  return {"Tessfold", version, "com.tessfold.app", dashboard, dev};
}

const Configuration& shipped() {
  static const Configuration configuration = *build_configuration(build_constants());
  return configuration;
}

TEST(Configuration, IdentityAsReportedToPages) {
  const auto& config = shipped().config;
  EXPECT_EQ(config.product_name, "Tessfold");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, "com.tessfold.app");
  EXPECT_TRUE(config.plugins.empty());
  EXPECT_TRUE(config.app.with_global_bridge);
  EXPECT_FALSE(config.app.tray_icon.has_value());
}

TEST(Configuration, DashboardUrlComesFromTheWebHost) {
  const auto& window = shipped().config.app.windows.at(0);
  const auto& url = std::get<ExternalUrl>(window.url).url;
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.path(), "/dashboard");
  EXPECT_EQ(url.str(), build_constants().dashboard_url);
}

TEST(Configuration, MainWindowDefinition) {
  const auto& windows = shipped().config.app.windows;
  ASSERT_EQ(windows.size(), 1U);
  const WindowDefinition& w = windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  ASSERT_TRUE(w.user_agent.has_value());
  EXPECT_EQ(*w.user_agent, expected_user_agent);
  EXPECT_EQ(w.user_agent->size(), 88U);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(w.y.has_value());
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_FALSE(w.max_height.has_value());
  EXPECT_FALSE(w.prevent_overflow.has_value());
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_EQ(w.title, "Tessfold");
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent);
  EXPECT_TRUE(w.focus && w.focusable && w.visible && w.decorations && w.shadow);
  EXPECT_FALSE(w.always_on_bottom || w.always_on_top || w.visible_on_all_workspaces);
  EXPECT_FALSE(w.content_protected || w.skip_taskbar);
  EXPECT_FALSE(w.window_classname.has_value());
  EXPECT_FALSE(w.theme.has_value());
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::visible);
  EXPECT_FALSE(w.traffic_light_position.has_value());
  EXPECT_FALSE(w.hidden_title || w.accept_first_mouse);
  EXPECT_FALSE(w.tabbing_identifier.has_value());
  EXPECT_FALSE(w.additional_browser_args.has_value());
  EXPECT_FALSE(w.window_effects.has_value());
  EXPECT_FALSE(w.incognito);
  EXPECT_FALSE(w.parent.has_value());
  EXPECT_FALSE(w.proxy_url.has_value());
  EXPECT_FALSE(w.zoom_hotkeys_enabled || w.browser_extensions_enabled || w.use_https_scheme);
  EXPECT_FALSE(w.devtools.has_value());
  EXPECT_FALSE(w.background_color.has_value());
  EXPECT_FALSE(w.background_throttling.has_value());
  EXPECT_FALSE(w.javascript_disabled);
  EXPECT_TRUE(w.allow_link_preview);
  EXPECT_FALSE(w.disable_input_accessory_view);
  EXPECT_FALSE(w.data_directory.has_value());
  EXPECT_FALSE(w.data_store_identifier.has_value());
  EXPECT_EQ(w.scroll_bar_style, ScrollBarStyle::default_style);
}

TEST(Configuration, WindowDefinitionKeysInDeclaredOrder) {
  EXPECT_STREQ(window_definition_keys.front(), "label");
  EXPECT_STREQ(window_definition_keys[3], "userAgent");
  EXPECT_STREQ(window_definition_keys[19], "title");
  EXPECT_STREQ(window_definition_keys.back(), "scrollBarStyle");
}

TEST(Configuration, SecurityRecordIsAllOff) {
  const auto& security = shipped().config.app.security;
  EXPECT_FALSE(security.csp.has_value());
  EXPECT_FALSE(security.dev_csp.has_value());
  EXPECT_FALSE(security.freeze_prototype);
  EXPECT_EQ(std::get<bool>(security.dangerous_disable_asset_csp_modification), false);
  EXPECT_FALSE(security.headers.has_value());
  EXPECT_FALSE(security.asset_protocol.enable);
  EXPECT_TRUE(std::get<std::vector<std::string>>(security.asset_protocol.scope).empty());
  EXPECT_TRUE(std::holds_alternative<BrownfieldPattern>(security.pattern));
  EXPECT_TRUE(security.capabilities.empty());
}

TEST(Configuration, BuildAndBundleRecords) {
  const auto& build = shipped().config.build;
  ASSERT_TRUE(build.dev_url.has_value());
  EXPECT_EQ(build.dev_url->scheme(), "http");
  EXPECT_EQ(build.dev_url->host(), "localhost");
  EXPECT_EQ(build.dev_url->port(), 1420);
  EXPECT_EQ(build.dev_url->path(), "/");
  ASSERT_TRUE(build.frontend_dist.has_value());
  EXPECT_EQ(std::get<FrontendDistFolder>(*build.frontend_dist).path, "../dist");
  EXPECT_FALSE(build.runner || build.before_dev_command || build.before_build_command);
  EXPECT_TRUE(build.features.empty());

  const auto& bundle = shipped().config.bundle;
  EXPECT_TRUE(bundle.active);
  EXPECT_EQ(bundle.icon, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                   "icons/128x128@2x.png", "icons/icon.icns",
                                                   "icons/icon.ico"}));
  EXPECT_EQ(bundle.ios.minimum_system_version, "14.0");
  EXPECT_EQ(bundle.macos.minimum_system_version, "10.13");
  EXPECT_EQ(bundle.macos.dmg.window_width, 660U);
  EXPECT_EQ(bundle.macos.dmg.window_height, 400U);
  EXPECT_EQ(bundle.macos.dmg.app_position_x, 180);
  EXPECT_EQ(bundle.macos.dmg.app_position_y, 170);
  EXPECT_EQ(bundle.macos.dmg.application_folder_position_x, 480);
  EXPECT_EQ(bundle.macos.dmg.application_folder_position_y, 170);
  EXPECT_EQ(bundle.linux.rpm.release, "1");
  EXPECT_EQ(bundle.android.min_sdk_version, 24U);
  EXPECT_FALSE(bundle.windows.certificate_thumbprint.has_value());
  EXPECT_FALSE(bundle.publisher || bundle.homepage || bundle.copyright);
}

TEST(Configuration, PackageDescription) {
  const auto& package = shipped().package;
  EXPECT_EQ(package.name, "Tessfold");
  EXPECT_EQ(package.version, (Version{0, 1, 0, "", ""}));
  EXPECT_EQ(package.authors, "you");
  EXPECT_EQ(package.description.size(), 11U);
  EXPECT_EQ(package.crate_name, "tessfold-desktop");
}

TEST(Configuration, TitleIsItsOwnCopyOfTheProductName) {
  Configuration configuration = *build_configuration(build_constants());
  configuration.config.product_name = "Changed";
  EXPECT_EQ(configuration.config.app.windows[0].title, "Tessfold");
}

TEST(Configuration, EveryParseFailureIsReportedInOrder) {
  struct Case {
    const char* name;
    BuildConstants constants;
    bool fails;
  };
  const Case cases[] = {
      {"valid", constants_with("https://app.example/dashboard"), false},
      {"dashboard with a space in the host", constants_with("https://bad host/dashboard"), true},
      {"dashboard without scheme", constants_with("/dashboard"), true},
      {"dashboard with empty host", constants_with("https:///dashboard"), true},
      {"development address", constants_with("https://app.example/dashboard", "0.1.0", "http://[::"),
       true},
      {"version", constants_with("https://app.example/dashboard", "0.1"), true},
      {"loopback dashboard for tests", constants_with("http://127.0.0.1:8765/dashboard"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!build_configuration(c.constants).has_value(), c.fails) << c.name;
  }
}

TEST(Version, ParsesSemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
    Version expected;
  };
  const Case cases[] = {
      {"0.1.0", true, {0, 1, 0, "", ""}},
      {"1.2.3-beta.1+build.5", true, {1, 2, 3, "beta.1", "build.5"}},
      {"10.20.30+exp.sha.5114f85", true, {10, 20, 30, "", "exp.sha.5114f85"}},
      {"1.0.0-alpha-a.b-c", true, {1, 0, 0, "alpha-a.b-c", ""}},
      {"", false, {}},
      {"1.2", false, {}},
      {"1.2.3.4", false, {}},
      {"01.2.3", false, {}},
      {"1.2.3-", false, {}},
      {"1.2.3-01", false, {}},
      {"1.2.3-a..b", false, {}},
      {"1.2.x", false, {}},
      {"99999999999999999999.0.0", false, {}},
  };
  for (const auto& c : cases) {
    auto parsed = Version::parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (parsed && c.ok) {
      EXPECT_EQ(*parsed, c.expected) << c.text;
      EXPECT_EQ(parsed->to_string(), c.text);
    }
  }
}

TEST(Url, OriginOfStartPages) {
  EXPECT_EQ(Url::parse("https://app.example/dashboard")->origin(), "https://app.example");
  EXPECT_EQ(Url::parse("http://127.0.0.1:8765/x?y")->origin(), "http://127.0.0.1:8765");
  EXPECT_EQ(Url::parse("HTTPS://App.Example/")->origin(), "https://app.example");
  EXPECT_EQ(Url::parse("data:text/html,hi")->origin(), "null");
  EXPECT_FALSE(Url::parse("http://host:99999/").has_value());
}

// The parts every platform's parser must agree on: this table runs on Linux (uriparser) and
// under Wine (CreateUri).
TEST(Url, PartsAgreeOnEveryPlatform) {
  struct Case {
    const char* text;
    const char* scheme;  // nullptr: the text must not parse
    const char* host;
    std::optional<std::uint16_t> port;
    const char* path;
  };
  const Case cases[] = {
      {"https://app.example/dashboard", "https", "app.example", {}, "/dashboard"},
      {"HTTPS://App.Example", "https", "app.example", {}, "/"},
      {"http://127.0.0.1:8765/x/y?q=1#f", "http", "127.0.0.1", 8765, "/x/y"},
      {"http://casement.localhost/", "http", "casement.localhost", {}, "/"},
      {"http://casement.localhost:80/", "http", "casement.localhost", 80, "/"},
      {"casement://localhost/index.html", "casement", "localhost", {}, "/index.html"},
      {"ipc://localhost/plugin%3Awindow%7Ctitle", "ipc", "localhost", {}, "/plugin%3Awindow%7Ctitle"},
      {"http://user:secret@host.example:8080/p", "http", "host.example", 8080, "/p"},
      {"http://user:secret@host.example/p", "http", "host.example", {}, "/p"},
      {"http://[::1]:9000/", "http", "::1", 9000, "/"},
      {"https://host.example/a%20b", "https", "host.example", {}, "/a%20b"},
      {"data:text/html,hi", "data", "", {}, "text/html,hi"},
      {"http://host:99999/", nullptr, "", {}, ""},
      {"https:///dashboard", nullptr, "", {}, ""},
      {"/dashboard", nullptr, "", {}, ""},
      {"https://bad host/dashboard", nullptr, "", {}, ""},
      {"", nullptr, "", {}, ""},
      {"http://[::/", nullptr, "", {}, ""},
      {"http://host<script>/", nullptr, "", {}, ""},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.text);
    EXPECT_EQ(url.has_value(), c.scheme != nullptr) << c.text;
    if (!url || c.scheme == nullptr) continue;
    EXPECT_EQ(url->scheme(), c.scheme) << c.text;
    EXPECT_EQ(url->host(), c.host) << c.text;
    EXPECT_EQ(url->port(), c.port) << c.text;
    EXPECT_EQ(url->path(), c.path) << c.text;
  }
}

}  // namespace
}  // namespace tessfold::config
