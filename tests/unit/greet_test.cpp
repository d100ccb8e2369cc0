/*
 * Runs handle_command against a fake runtime and checks both its return value and what it sends
 * through the response callback. The helper call builds one CommandCall per invocation and folds
 * the result into an Outcome, which the tests then inspect. One test walks a table of payloads for
 * greet and expects exactly one answer for each, either a greeting or an error text. The other
 * passes names that only resemble greet and expects neither handling nor an answer.
 */
#include <gtest/gtest.h>

#include "tests/support/fake_runtime.hpp"
#include "src/greet.hpp"

namespace tessfold {
namespace {


struct Outcome {
  bool handled = false;
  // A count rather than a flag, so that a second answer to the same call shows up as 2.
  int answers = 0;
  // Stays empty if the callback never runs; after several runs it holds the last response.
  std::optional<casement::InvokeResponse> response;
};

Outcome call(std::string_view command, const casement::InvokePayload& payload) {
  casement::testing::NoWindowsRuntime runtime;
  Outcome outcome;
  // The callback writes into the local outcome by reference, so a reply is counted only if it
  // arrives before handle_command returns.
  casement::CommandCall call{command, payload, "main", "main", runtime,
                             [&outcome](casement::InvokeResponse response) {
                               ++outcome.answers;
                               outcome.response = std::move(response);
                             }};
  outcome.handled = handle_command(call);
  return outcome;
}

std::string args_error(std::string_view error) {
  return "invalid args `name` for command `greet`: " + std::string(error);
}

TEST(Greet, AnswersEveryPayloadOnce) {
  struct Case {
    const char* what;
    casement::InvokePayload payload;
    bool ok;
    std::string text;  // the greeting, or the error message
  };
  // Parses at table construction, so a malformed fixture throws before any case runs.
  const auto json = [](const char* text) { return casement::InvokePayload(nlohmann::json::parse(text)); };
  const std::string invalid = "invalid type: ";
  const std::string borrowed = ", expected a borrowed string";
  // An array, a bare string and an empty object all expect the same missing-key error. The number
  // rows pin the spelling of floats: 2.0 keeps its fraction and 1e21 is written out in full.
  const Case cases[] = {
      {"a name", json(R"({"name":"World"})"), true, "Hello, World! You've been greeted from C++!"},
      {"empty name", json(R"({"name":""})"), true, "Hello, ! You've been greeted from C++!"},
      {"quotes, backslashes, line breaks", json(R"({"name":"a \"b\" \\ c\nd"})"), true,
       "Hello, a \"b\" \\ c\nd! You've been greeted from C++!"},
      {"non-Latin text", json(R"({"name":"Zoë 東京 Ωμέγα"})"), true,
       "Hello, Zoë 東京 Ωμέγα! You've been greeted from C++!"},
      {"extra keys", json(R"({"name":"X","other":1,"more":[1]})"), true,
       "Hello, X! You've been greeted from C++!"},
      {"bytes", casement::Bytes{1, 2, 3}, false,
       args_error("command greet expected a value for key name but the IPC call used a bytes payload")},
      {"no object", json("[1,2]"), false, args_error("command greet missing required key name")},
      {"a string payload", json(R"("World")"), false, args_error("command greet missing required key name")},
      {"missing key", json("{}"), false, args_error("command greet missing required key name")},
      {"null", json(R"({"name":null})"), false, args_error(invalid + "null" + borrowed)},
      {"true", json(R"({"name":true})"), false, args_error(invalid + "boolean `true`" + borrowed)},
      {"false", json(R"({"name":false})"), false, args_error(invalid + "boolean `false`" + borrowed)},
      {"integer", json(R"({"name":42})"), false, args_error(invalid + "integer `42`" + borrowed)},
      {"negative integer", json(R"({"name":-7})"), false, args_error(invalid + "integer `-7`" + borrowed)},
      {"1.5", json(R"({"name":1.5})"), false, args_error(invalid + "floating point `1.5`" + borrowed)},
      {"2.0", json(R"({"name":2.0})"), false, args_error(invalid + "floating point `2.0`" + borrowed)},
      {"1e21", json(R"({"name":1e21})"), false,
       args_error(invalid + "floating point `1000000000000000000000.0`" + borrowed)},
      {"0.1", json(R"({"name":0.1})"), false, args_error(invalid + "floating point `0.1`" + borrowed)},
      {"array", json(R"({"name":["a"]})"), false, args_error(invalid + "sequence" + borrowed)},
      {"object", json(R"({"name":{"a":1}})"), false, args_error(invalid + "map" + borrowed)},
  };
  for (const auto& c : cases) {
    const Outcome outcome = call("greet", c.payload);
    EXPECT_TRUE(outcome.handled) << c.what;
    EXPECT_EQ(outcome.answers, 1) << c.what;
    // Must be fatal, because the lines below dereference the optional.
    ASSERT_TRUE(outcome.response.has_value()) << c.what;
    if (c.ok) {
      // get_if yields null for the other alternative, so a wrong kind of reply fails with the
      // case's name instead of throwing.
      const auto* ok = std::get_if<casement::InvokeOk>(&*outcome.response);
      ASSERT_NE(ok, nullptr) << c.what;
      const auto& body = std::get<casement::JsonBody>(ok->body).value;
      EXPECT_EQ(body, nlohmann::json(c.text)) << c.what;
      // The reply is valid JSON that reads back as the same text.
      EXPECT_EQ(nlohmann::json::parse(body.dump()).get<std::string>(), c.text) << c.what;
    } else {
      const auto* error = std::get_if<casement::InvokeError>(&*outcome.response);
      ASSERT_NE(error, nullptr) << c.what;
      EXPECT_EQ(error->value, nlohmann::json(c.text)) << c.what;
    }
  }
}

TEST(Greet, OtherNamesAreNotHandled) {
  // Each name differs from greet by case, a trailing space, extra letters, a prefix or being
  // empty, so only an exact match of the whole name passes.
  for (const char* name : {"Greet", "greet ", "greeting", "", "plugin:app|greet"}) {
    // This payload would be valid for greet, which leaves the name as the sole reason for not
    // handling the call.
    const Outcome outcome = call(name, nlohmann::json::parse(R"({"name":"x"})"));
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_EQ(outcome.answers, 0) << name;
  }
}

}  // namespace
}  // namespace tessfold
