/*
 * Checks how channel references are parsed and how the app plugin answers its commands. The parser
 * is called directly, while commands go through `run`, which passes the arguments and a web view
 * label to the plugin and hands back its single answer for comparison. Identity answers come from
 * the fixture's configuration. Listener commands change state kept between calls, so the order of
 * calls within a test matters, but each test gets a new plugin and starts with no listeners.
 */
#include <gtest/gtest.h>

#include "config/app_configuration.hpp"
#include "shell/plugins/app.hpp"
#include "tests/unit/plugins_call.hpp"

namespace casement {
namespace {

using testing::Answer;
using testing::error;
using testing::ok;

// The number must fill the rest of the text and fit 32 bits: 4294967295 is the largest accepted,
// and one more gives no id instead of wrapping to 0. Signs, spaces and trailing letters are
// refused, and the prefix is case-sensitive.
TEST(ChannelReference, OnlyThePrefixAndADecimalU32) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"__CHANNEL__:0", 0U},
      {"__CHANNEL__:42", 42U},
      {"__CHANNEL__:4294967295", 4294967295U},
      {"__CHANNEL__:4294967296", std::nullopt},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__CHANNEL__:12a", std::nullopt},
      {"__CHANNEL__: 1", std::nullopt},
      {"__channel__:1", std::nullopt},
      {"42", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(parse_channel_reference(text), id) << text;
}

class AppCommands : public ::testing::Test {
 protected:
  static tessfold::config::AppConfiguration configuration() {
    tessfold::config::AppConfiguration config;
    config.product_name = "Tessfold";
    config.version = "0.1.0";
    config.identifier = "com.tessfold.app";
    return config;
  }

  // `webview` is the label of the calling view, which listener commands use to tell one owner from
  // another.
  Answer run(const char* command, const nlohmann::json& args, std::string_view webview = "main") {
    return testing::call(*m_plugin, m_runtime, command, InvokePayload(args), webview);
  }

  testing::NoWindowsRuntime m_runtime;
  tessfold::config::PackageDescription m_package;
  // Declared after `m_package`, which its initializer uses.
  std::unique_ptr<Plugin> m_plugin = make_app_plugin(configuration(), m_package);
};

TEST_F(AppCommands, IdentityAndBundleType) {
  const auto none = nlohmann::json::object();
  EXPECT_EQ(run("name", none), ok("Tessfold"));
  EXPECT_EQ(run("version", none), ok("0.1.0"));
  EXPECT_EQ(run("identifier", none), ok("com.tessfold.app"));
  EXPECT_EQ(run("casement_version", none), ok("0.1.0"));
  // The expected answer is taken from `bundle_type()` itself, so the test holds for whatever it
  // returns; no type is answered as null.
  const auto type = bundle_type();
  EXPECT_EQ(run("bundle_type", none), ok(type ? nlohmann::json(*type) : nlohmann::json()));
}

// After the three registrations there are two listeners, one for `main` and one for `other`, both
// on channel 7.
TEST_F(AppCommands, ListenersAreRegisteredAndRemovedPerWebview) {
  EXPECT_EQ(run("register_listener", {{"event", "back-button"}, {"handler", "__CHANNEL__:7"}}),
            ok(nullptr));
  EXPECT_EQ(run("register_listener", {{"event", "back-button"}, {"handler", "__CHANNEL__:7"}}),
            ok(nullptr));  // the same again
  EXPECT_EQ(
      run("register_listener", {{"event", "back-button"}, {"handler", "__CHANNEL__:7"}}, "other"),
      ok(nullptr));
  // Another view's listener with the same channel id is not the caller's to remove.
  EXPECT_EQ(run("remove_listener", {{"event", "back-button"}, {"channelId", 7}}), ok(nullptr));
  // One removal was enough although `main` registered twice, so a repeated registration adds no
  // second entry.
  EXPECT_EQ(run("remove_listener", {{"event", "back-button"}, {"channelId", 7}}),
            error("no listener with channel id 7 for event `back-button`"));
  // The listener of `other` outlived both removals by `main`, and succeeds here only because the
  // caller is `other`.
  EXPECT_EQ(run("remove_listener", {{"event", "back-button"}, {"channelId", 7}}, "other"),
            ok(nullptr));
  EXPECT_EQ(run("remove_listener", {{"event", "other"}, {"channelId", 8}}),
            error("no listener with channel id 8 for event `other`"));
}

// The two commands take the channel in different forms: registering wants the prefixed string and
// refuses a bare 7, while removing wants a number and does not convert "1".
TEST_F(AppCommands, ListenerArgumentsAreChecked) {
  EXPECT_EQ(run("register_listener", {{"event", "e"}, {"handler", 7}}),
            error("invalid args `handler` for command `register_listener`: invalid value: integer "
                  "`7`, expected a channel reference \"__CHANNEL__:<id>\""));
  EXPECT_EQ(run("register_listener", {{"event", "e"}, {"handler", "__CHANNEL__:x"}}),
            error("invalid args `handler` for command `register_listener`: invalid value: string "
                  "\"__CHANNEL__:x\", expected a channel reference \"__CHANNEL__:<id>\""));
  // The handler is valid here, so the empty event name alone causes the refusal.
  EXPECT_EQ(run("register_listener", {{"event", ""}, {"handler", "__CHANNEL__:1"}}),
            error("the event name is empty"));
  EXPECT_EQ(run("register_listener", {{"handler", "__CHANNEL__:1"}}),
            error("invalid args `event` for command `register_listener`: command "
                  "register_listener missing required key event"));
  EXPECT_EQ(run("remove_listener", {{"event", "e"}, {"channelId", "1"}}),
            error("invalid args `channelId` for command `remove_listener`: invalid type: string "
                  "\"1\", expected u32"));
}

}  // namespace
}  // namespace casement
