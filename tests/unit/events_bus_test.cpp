#include <gtest/gtest.h>

#include "shell/core/events.hpp"
#include "tests/unit/events_fake_runtime.hpp"

namespace casement {
namespace {

using testing::FakeRuntime;

std::string describe(const EventTarget& target) {
  return nlohmann::json({{"kind", static_cast<int>(target.kind)}, {"label", target.label}}).dump();
}

TEST(EventsTarget, MatchingTable) {
  const auto any = EventTarget::any();
  const auto app = EventTarget::app();
  const auto label = EventTarget::any_label("main");
  const auto window = EventTarget::window("main");
  const auto webview = EventTarget::webview("main");
  const auto both = EventTarget::webview_window("main");
  const auto other_window = EventTarget::window("other");
  const auto other_label = EventTarget::any_label("other");
  struct Row {
    EventTarget sent_to;
    EventTarget listening_on;
    bool matches;
  };
  const Row rows[] = {
      // Any on either side reaches everybody.
      {any, any, true}, {any, app, true}, {any, window, true}, {any, other_label, true},
      {app, any, true}, {window, any, true}, {other_label, any, true},
      // App is nobody's label.
      {app, app, true}, {app, label, false}, {app, window, false}, {label, app, false},
      {window, app, false},
      // AnyLabel stands for anything with that label.
      {label, label, true}, {label, window, true}, {label, webview, true}, {label, both, true},
      {window, label, true}, {webview, label, true}, {both, label, true},
      {label, other_label, false}, {label, other_window, false}, {other_label, window, false},
      // Window and web view are different roles of the same label; WebviewWindow is both.
      {window, window, true}, {webview, webview, true}, {window, webview, false},
      {webview, window, false}, {both, window, true}, {both, webview, true}, {window, both, true},
      {webview, both, true}, {both, both, true}, {other_window, window, false},
      {window, other_window, false}, {EventTarget::webview_window("other"), both, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(target_matches(row.sent_to, row.listening_on), row.matches)
        << describe(row.sent_to) << " -> " << describe(row.listening_on);
  }
}

TEST(EventsTarget, ParsesWhatPagesSend) {
  const std::pair<const char*, EventTarget> good[] = {
      {R"({"kind": "Any"})", EventTarget::any()},
      {R"({"kind": "Any", "label": "ignored"})", EventTarget::any()},
      {R"({"kind": "App"})", EventTarget::app()},
      {R"({"kind": "AnyLabel", "label": "main"})", EventTarget::any_label("main")},
      {R"({"kind": "Window", "label": "main"})", EventTarget::window("main")},
      {R"({"kind": "Webview", "label": ""})", EventTarget::webview("")},
      {R"({"kind": "WebviewWindow", "label": "x"})", EventTarget::webview_window("x")},
  };
  for (const auto& [text, target] : good) {
    const auto parsed = parse_event_target(nlohmann::json::parse(text));
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, target) << text;
  }
  const std::pair<const char*, const char*> bad[] = {
      {R"("main")", "invalid type: string \"main\", expected an event target"},
      {"null", "invalid type: null, expected an event target"},
      {"[]", "invalid type: sequence, expected an event target"},
      {"{}", "missing field `kind`"},
      {R"({"kind": 3})", "invalid type: integer `3`, expected a target kind"},
      {R"({"kind": "window", "label": "main"})",
       "unknown variant \"window\", expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
       "`WebviewWindow`"},
      {R"({"kind": "Window"})", "missing field `label`"},
      {R"({"kind": "AnyLabel", "label": null})", "invalid type: null, expected a string"},
  };
  for (const auto& [text, error] : bad) {
    const auto parsed = parse_event_target(nlohmann::json::parse(text));
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
}

TEST(EventsNames, LettersDigitsAndFourMarks) {
  for (const char* name : {"a", "Z9", "casement://resize", "my-app:thing_1/x", "---"}) {
    EXPECT_TRUE(check_event_name(name).has_value()) << name;
  }
  for (const char* name : {"", " ", "a b", "a.b", "ü", "a\nb", "x\"y", "<script>", "%41"}) {
    EXPECT_FALSE(check_event_name(name).has_value()) << name;
  }
  EXPECT_EQ(check_event_name("a b").error(),
            "invalid value: string \"a b\", expected a non-empty event name of ASCII letters, "
            "digits, `-`, `/`, `:` and `_`");
}

// The argument of runCallback as the page would read it back.
nlohmann::json callback_argument(const std::string& script, std::uint32_t id) {
  const std::string prefix = "window.__CASEMENT_BRIDGE__.runCallback(" + std::to_string(id) + ", ";
  EXPECT_TRUE(script.starts_with(prefix)) << script;
  EXPECT_TRUE(script.ends_with(")")) << script;
  return nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
}

TEST(EventsScript, NativeTextReachesThePageAsJson) {
  const nlohmann::json payload = {{"quote", "\")</script><script>x()"},
                                  {"lines", "a\u2028b\nc"},
                                  {"number", 4294967295U}};
  const std::string script = run_callback_script(4294967295U, payload);
  EXPECT_EQ(callback_argument(script, 4294967295U), payload);
  // A file name that is not UTF-8 still makes a script, with the bad byte replaced.
  const std::string bad = run_callback_script(1, std::string("a\xff") + "b");
  EXPECT_EQ(callback_argument(bad, 1), "a\xef\xbf\xbd" "b");
}

struct BusTest : ::testing::Test {
  EventBus bus;
  FakeRuntime runtime;

  void listen(std::string event, EventTarget target, std::string webview, EventId id) {
    ASSERT_TRUE(bus.listen({std::move(event), std::move(target), std::move(webview), id}));
  }
  // The ids that were called back, in order, with the web view that ran each.
  std::vector<std::pair<std::string, EventId>> delivered() {
    std::vector<std::pair<std::string, EventId>> calls;
    for (const auto& evaluation : runtime.evaluations) {
      const auto open = evaluation.script.find('(');
      calls.emplace_back(evaluation.webview,
                         static_cast<EventId>(std::stoul(evaluation.script.substr(open + 1))));
    }
    runtime.evaluations.clear();
    return calls;
  }
  using Calls = std::vector<std::pair<std::string, EventId>>;
};

TEST_F(BusTest, EmitReachesEveryListenerOfTheEventInOrder) {
  listen("ping", EventTarget::window("other"), "main", 3);
  listen("pong", EventTarget::any(), "main", 4);
  listen("ping", EventTarget::any(), "second", 1);
  listen("ping", EventTarget::app(), "main", 2);
  EXPECT_EQ(bus.emit(runtime, "ping", {{"n", 1}}), 3U);
  EXPECT_EQ(delivered(), (Calls{{"main", 3}, {"second", 1}, {"main", 2}}));
  // Each listener receives the event's name, its own id and the payload.
  bus.emit(runtime, "pong", {1, "two"});
  ASSERT_EQ(runtime.evaluations.size(), 1U);
  EXPECT_EQ(callback_argument(runtime.evaluations[0].script, 4),
            nlohmann::json({{"event", "pong"}, {"id", 4}, {"payload", {1, "two"}}}));
  runtime.evaluations.clear();
  EXPECT_EQ(bus.emit(runtime, "nobody", nullptr), 0U);
  EXPECT_TRUE(runtime.evaluations.empty());
}

TEST_F(BusTest, EmitToReachesMatchingTargetsOnly) {
  listen("e", EventTarget::any(), "main", 1);
  listen("e", EventTarget::window("main"), "main", 2);
  listen("e", EventTarget::webview("main"), "main", 3);
  listen("e", EventTarget::any_label("other"), "other", 4);
  listen("e", EventTarget::app(), "main", 5);
  listen("f", EventTarget::window("main"), "main", 6);
  EXPECT_EQ(bus.emit_to(runtime, EventTarget::window("main"), "e", nullptr), 2U);
  EXPECT_EQ(delivered(), (Calls{{"main", 1}, {"main", 2}}));
  bus.emit_to(runtime, EventTarget::webview_window("main"), "e", nullptr);
  EXPECT_EQ(delivered(), (Calls{{"main", 1}, {"main", 2}, {"main", 3}}));
  bus.emit_to(runtime, EventTarget::any_label("other"), "e", nullptr);
  EXPECT_EQ(delivered(), (Calls{{"main", 1}, {"other", 4}}));
  bus.emit_to(runtime, EventTarget::app(), "e", nullptr);
  EXPECT_EQ(delivered(), (Calls{{"main", 1}, {"main", 5}}));
  bus.emit_to(runtime, EventTarget::any(), "e", nullptr);
  EXPECT_EQ(delivered(), (Calls{{"main", 1}, {"main", 2}, {"main", 3}, {"other", 4}, {"main", 5}}));
  EXPECT_TRUE(bus.has_listeners(EventTarget::window("gone"), "e"));  // the Any listener
  EXPECT_FALSE(bus.has_listeners(EventTarget::window("gone"), "f"));
  EXPECT_TRUE(bus.has_listeners(EventTarget::window("main"), "f"));
}

TEST_F(BusTest, UnlistenRemovesOnlyTheCallersListenerAndOnlyOnce) {
  listen("e", EventTarget::any(), "main", 7);
  listen("other", EventTarget::any(), "main", 7);  // one handler for two events
  listen("e", EventTarget::any(), "second", 7);   // the same id in another view
  listen("e", EventTarget::any(), "main", 7);     // listening again adds nothing
  EXPECT_EQ(bus.listeners().size(), 3U);

  EXPECT_EQ(bus.unlisten("e", "third", 7), false);  // not its listener
  EXPECT_EQ(bus.unlisten("e", "main", 8), false);   // unknown id
  EXPECT_EQ(bus.unlisten("e", "main", 7), true);
  EXPECT_EQ(bus.unlisten("e", "main", 7), false);   // twice is harmless
  bus.emit(runtime, "e", nullptr);
  bus.emit(runtime, "other", nullptr);
  EXPECT_EQ(delivered(), (Calls{{"second", 7}, {"main", 7}}));
}

TEST_F(BusTest, AViewsListenersGoWithItsDocument) {
  listen("e", EventTarget::any(), "main", 1);
  listen("e", EventTarget::any(), "second", 2);
  listen("f", EventTarget::window("second"), "main", 3);
  bus.forget_webview("main");
  bus.forget_webview("never-there");
  EXPECT_EQ(bus.listeners().size(), 1U);
  bus.emit(runtime, "e", nullptr);
  bus.emit(runtime, "f", nullptr);
  EXPECT_EQ(delivered(), (Calls{{"second", 2}}));
}

TEST_F(BusTest, BadNamesAreRefusedEverywhere) {
  const std::string expected =
      "invalid value: string \"\", expected a non-empty event name of ASCII letters, digits, "
      "`-`, `/`, `:` and `_`";
  EXPECT_EQ(bus.listen({"", EventTarget::any(), "main", 1}).error(), expected);
  EXPECT_EQ(bus.unlisten("", "main", 1).error(), expected);
  EXPECT_EQ(bus.emit(runtime, "", nullptr).error(), expected);
  EXPECT_EQ(bus.emit_to(runtime, EventTarget::any(), "", nullptr).error(), expected);
  EXPECT_TRUE(bus.listeners().empty());
}

// Scripts run after the registry's lock is released: a runtime that calls back into the bus
// while a script is being sent does not deadlock, and the new listener hears later events.
TEST_F(BusTest, DeliveryMayReenterTheBus) {
  listen("e", EventTarget::any(), "main", 1);
  runtime.on_evaluate = [this] {
    runtime.on_evaluate = nullptr;
    ASSERT_TRUE(bus.listen({"e", EventTarget::any(), "main", 2}));
    bus.emit(runtime, "side", nullptr);
  };
  EXPECT_EQ(bus.emit(runtime, "e", nullptr), 1U);
  EXPECT_EQ(delivered(), (Calls{{"main", 1}}));
  EXPECT_EQ(bus.emit(runtime, "e", nullptr), 2U);
}

}  // namespace
}  // namespace casement
