#include <gtest/gtest.h>

#include "shell/core/events.hpp"
#include "shell/plugins/event.hpp"
#include "tests/unit/events_fake_runtime.hpp"

namespace casement {
namespace {

using testing::FakeRuntime;

struct Answer {
  bool ok = false;
  nlohmann::json value;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << (answer.ok ? "ok " : "error ") << answer.value.dump();
}

Answer ok(nlohmann::json value) { return {true, std::move(value)}; }
Answer error(std::string text) { return {false, std::move(text)}; }

struct PluginTest : ::testing::Test {
  FakeRuntime runtime;
  EventBus& bus = runtime.services().events;
  std::unique_ptr<Plugin> plugin = make_event_plugin(bus);

  // Runs one command as the page of `webview` would and returns its one answer.
  Answer call(std::string_view command, InvokePayload payload, std::string_view webview = "main") {
    std::vector<Answer> answers;
    const CommandCall call{command, payload, webview, webview, runtime,
                           [&](InvokeResponse response) {
                             if (auto* failure = std::get_if<InvokeError>(&response)) {
                               answers.push_back(error(failure->value));
                             } else {
                               const auto& body = std::get<InvokeOk>(response).body;
                               answers.push_back(ok(std::get<JsonBody>(body).value));
                             }
                           }};
    EXPECT_TRUE(plugin->handle(call)) << command;
    EXPECT_EQ(answers.size(), 1U) << command;
    return answers.empty() ? Answer{} : answers.front();
  }
};

TEST_F(PluginTest, ListenEmitUnlistenThroughTheCommands) {
  EXPECT_EQ(plugin->name(), "event");
  const nlohmann::json any = {{"kind", "Any"}};
  EXPECT_EQ(call("listen", nlohmann::json{{"event", "e"}, {"target", any}, {"handler", 11U}}),
            ok(11));
  EXPECT_EQ(call("listen",
                 nlohmann::json{{"event", "e"},
                                {"target", {{"kind", "Window"}, {"label", "other"}}},
                                {"handler", 12U}},
                 "other"),
            ok(12));
  ASSERT_EQ(bus.listeners().size(), 2U);
  EXPECT_EQ(bus.listeners()[0].webview, "main");  // the caller's view, whatever the target

  EXPECT_EQ(call("emit", nlohmann::json{{"event", "e"}, {"payload", {{"a", 1}}}}), ok(nullptr));
  ASSERT_EQ(runtime.evaluations.size(), 2U);
  EXPECT_EQ(runtime.evaluations[0],
            (FakeRuntime::Evaluation{"main", run_callback_script(11, {{"event", "e"},
                                                                        {"id", 11},
                                                                        {"payload", {{"a", 1}}}})}));
  runtime.evaluations.clear();

  // No payload: the listener gets null.
  EXPECT_EQ(call("emit_to", nlohmann::json{{"target", {{"kind", "AnyLabel"}, {"label", "other"}}},
                                           {"event", "e"}}),
            ok(nullptr));
  ASSERT_EQ(runtime.evaluations.size(), 2U);
  EXPECT_EQ(runtime.evaluations[1].webview, "other");
  EXPECT_NE(runtime.evaluations[1].script.find("\"payload\":null"), std::string::npos);
  runtime.evaluations.clear();

  // Another page cannot remove main's listener; removing it twice is not an error.
  EXPECT_EQ(call("unlisten", nlohmann::json{{"event", "e"}, {"eventId", 11U}}, "other"), ok(nullptr));
  EXPECT_EQ(bus.listeners().size(), 2U);
  EXPECT_EQ(call("unlisten", nlohmann::json{{"event", "e"}, {"eventId", 11U}}), ok(nullptr));
  EXPECT_EQ(call("unlisten", nlohmann::json{{"event", "e"}, {"eventId", 11U}}), ok(nullptr));
  EXPECT_EQ(call("unlisten", nlohmann::json{{"event", "e"}, {"eventId", 999U}}), ok(nullptr));
  EXPECT_EQ(bus.listeners().size(), 1U);
}

TEST_F(PluginTest, ArgumentErrorsUseTheDecodingTexts) {
  const nlohmann::json any = {{"kind", "Any"}};
  const std::string name_rule =
      ", expected a non-empty event name of ASCII letters, digits, `-`, `/`, `:` and `_`";
  struct Row {
    const char* command;
    InvokePayload payload;
    std::string error;
  };
  const Row rows[] = {
      {"listen", nlohmann::json{{"target", any}, {"handler", 1U}},
       "invalid args `event` for command `listen`: command listen missing required key event"},
      {"listen", nlohmann::json{{"event", 5}, {"target", any}, {"handler", 1U}},
       "invalid args `event` for command `listen`: invalid type: integer `5`, expected a string"},
      {"listen", nlohmann::json{{"event", "a b"}, {"target", any}, {"handler", 1U}},
       "invalid args `event` for command `listen`: invalid value: string \"a b\"" + name_rule},
      {"listen", nlohmann::json{{"event", "e"}, {"handler", 1U}},
       "invalid args `target` for command `listen`: command listen missing required key target"},
      {"listen", nlohmann::json{{"event", "e"}, {"target", {{"kind", "Nobody"}}}, {"handler", 1U}},
       "invalid args `target` for command `listen`: unknown variant \"Nobody\", expected one of "
       "`Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`"},
      {"listen", nlohmann::json{{"event", "e"}, {"target", {{"kind", "Window"}}}, {"handler", 1U}},
       "invalid args `target` for command `listen`: missing field `label`"},
      {"listen", nlohmann::json{{"event", "e"}, {"target", any}, {"handler", -1}},
       "invalid args `handler` for command `listen`: invalid value: integer `-1`, expected u32"},
      {"listen", nlohmann::json{{"event", "e"}, {"target", any}, {"handler", "7"}},
       "invalid args `handler` for command `listen`: invalid type: string \"7\", expected u32"},
      {"listen", Bytes{1, 2},
       "invalid args `event` for command `listen`: command listen expected a value for key event "
       "but the IPC call used a bytes payload"},
      {"unlisten", nlohmann::json{{"event", "e"}},
       "invalid args `eventId` for command `unlisten`: command unlisten missing required key "
       "eventId"},
      {"unlisten", nlohmann::json{{"event", ""}, {"eventId", 1U}},
       "invalid args `event` for command `unlisten`: invalid value: string \"\"" + name_rule},
      {"emit", nlohmann::json::array({"e"}),
       "invalid args `event` for command `emit`: command emit missing required key event"},
      {"emit", nlohmann::json{{"event", "x.y"}},
       "invalid args `event` for command `emit`: invalid value: string \"x.y\"" + name_rule},
      {"emit_to", nlohmann::json{{"event", "e"}, {"target", "main"}},
       "invalid args `target` for command `emit_to`: invalid type: string \"main\", expected an "
       "event target"},
      {"emit_to", nlohmann::json{{"target", any}},
       "invalid args `event` for command `emit_to`: command emit_to missing required key event"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(call(row.command, row.payload), error(row.error)) << row.error;
  }
  EXPECT_TRUE(bus.listeners().empty());
  EXPECT_TRUE(runtime.evaluations.empty());
}

// Events reach pages as script text, which the engine will not run once a literal is nested
// some thousands deep: such a payload is refused at the emit, never answered as sent and lost.
TEST_F(PluginTest, PayloadsNestedPastTheBoundAreRefusedAtTheEmit) {
  const auto nested = [](std::size_t depth) {
    nlohmann::json value = "core";
    for (std::size_t i = 0; i < depth; ++i) {
      value = i % 2 == 0 ? nlohmann::json::array({std::move(value)})
                         : nlohmann::json{{"k", std::move(value)}};
    }
    return value;
  };
  const nlohmann::json any = {{"kind", "Any"}};
  ASSERT_EQ(call("listen", nlohmann::json{{"event", "e"}, {"target", any}, {"handler", 3U}}), ok(3));
  const auto refusal = [](const std::string& command) {
    return error("invalid args `payload` for command `" + command +
                 "`: the payload is nested more than 128 levels deep, which pages cannot be sent");
  };
  struct Row {
    const char* command;
    std::size_t depth;
    bool sent;
  };
  for (const Row row : {Row{"emit", 128, true}, Row{"emit", 129, false}, Row{"emit", 10000, false},
                        Row{"emit", 1000000, false},
                        Row{"emit_to", 128, true}, Row{"emit_to", 129, false}}) {
    SCOPED_TRACE(std::string(row.command) + " " + std::to_string(row.depth));
    runtime.evaluations.clear();
    nlohmann::json args = {{"event", "e"}, {"payload", nested(row.depth)}};
    if (std::string_view(row.command) == "emit_to") args["target"] = any;
    // Moved, not copied: a copy recurses once a level, which a thread's stack may not hold.
    EXPECT_EQ(call(row.command, std::move(args)), row.sent ? ok(nullptr) : refusal(row.command));
    ASSERT_EQ(runtime.evaluations.size(), row.sent ? 1U : 0U);
    if (row.sent) {
      const auto& script = runtime.evaluations[0].script;
      EXPECT_EQ(script, run_callback_script(3, {{"event", "e"}, {"id", 3}, {"payload", nested(row.depth)}}));
    }
  }
  // Scalars and empty containers add no depth of their own; the next emit goes through.
  runtime.evaluations.clear();
  EXPECT_EQ(call("emit", nlohmann::json{{"event", "e"}, {"payload", nested(127).dump()}}), ok(nullptr));
  EXPECT_EQ(call("emit", nlohmann::json{{"event", "e"}, {"payload", nlohmann::json::array({nested(127)})}}),
            ok(nullptr));
  EXPECT_EQ(runtime.evaluations.size(), 2U);
}

// A target is read where it stands: a copy of one nested a million deep once ran off the
// thread's stack and ended the program.
TEST_F(PluginTest, ATargetNestedAMillionDeepIsRefusedByItsType) {
  nlohmann::json deep = nlohmann::json::array();
  for (int i = 0; i < 1000000; ++i) deep = nlohmann::json::array({std::move(deep)});
  nlohmann::json args = {{"event", "e"}, {"handler", 1U}};
  args["target"] = std::move(deep);
  EXPECT_EQ(call("listen", std::move(args)),
            error("invalid args `target` for command `listen`: invalid type: sequence, expected an "
                  "event target"));
  EXPECT_TRUE(bus.listeners().empty());
}

TEST_F(PluginTest, UnknownCommandsAreLeftToTheDispatcher) {
  const InvokePayload payload = nlohmann::json::object();
  const CommandCall call{"listen_all", payload, "main", "main", runtime,
                         [](InvokeResponse) { FAIL() << "answered"; }};
  EXPECT_FALSE(plugin->handle(call));
}

}  // namespace
}  // namespace casement
