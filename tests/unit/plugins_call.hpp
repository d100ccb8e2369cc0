#pragma once

// Runs one plugin command the way the dispatcher does and keeps its one answer.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "shell/core/plugin.hpp"
#include "tests/support/fake_runtime.hpp"

namespace casement::testing {

struct Answer {
  bool ok = false;
  nlohmann::json value;  // the JSON value, or the error text; bytes become an array
  bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << (answer.ok ? "ok " : "error ") << answer.value.dump();
}

inline Answer ok(nlohmann::json value) { return {true, std::move(value)}; }
inline Answer error(std::string text) { return {false, std::move(text)}; }

inline Answer answer_of(InvokeResponse response) {
  if (auto* failure = std::get_if<InvokeError>(&response)) return error(failure->value);
  const auto& body = std::get<InvokeOk>(response).body;
  if (const auto* json = std::get_if<JsonBody>(&body)) return ok(json->value);
  if (const auto* bytes = std::get_if<BytesBody>(&body)) return ok(bytes->bytes);
  return ok(std::get<TextBody>(body).text);
}

// Calls `command` on `plugin` as the page of web view `webview` would.
inline Answer call(Plugin& plugin, Runtime& runtime, std::string_view command,
                   const InvokePayload& payload, std::string_view webview = "main") {
  std::vector<Answer> answers;
  const CommandCall call{command, payload, webview, webview, runtime,
                         [&](InvokeResponse response) {
                           answers.push_back(answer_of(std::move(response)));
                         }};
  EXPECT_TRUE(plugin.handle(call)) << command;
  EXPECT_EQ(answers.size(), 1U) << command;
  return answers.empty() ? Answer{} : answers.front();
}

}  // namespace casement::testing
