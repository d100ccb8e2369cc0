// The dispatcher under hostile calls: a handler that throws fails only its own call, and
// names that are not UTF-8 come back in refusals that can be written.
#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/bridge/request.hpp"
#include "shell/core/app.hpp"
#include "src/greet.hpp"
#include "src/run_application.hpp"
#include "tests/support/fake_runtime.hpp"

namespace casement {
namespace {

// Keeps every reply in order, so a test can tell one answer from none or two. The responder
// captures this object's address, so the object must stay in place and outlive the responder.
struct Answers {
  std::vector<InvokeResponse> replies;
  Responder responder() {
    return [this](InvokeResponse reply) { replies.push_back(std::move(reply)); };
  }
};

// Builds a request as if sent from the window main. The key has to be the builder's own invoke
// key; a payload left out becomes an empty JSON object.
InvokeRequest call(std::string cmd, const std::string& key, InvokePayload payload = nlohmann::json::object()) {
  InvokeRequest request;
  request.cmd = std::move(cmd);
  request.payload = std::move(payload);
  request.page_url = "http://127.0.0.1:8080";
  request.window_label = "main";
  request.webview_label = "main";
  request.invoke_key = key;
  return request;
}

TEST(AppDispatch, HostileCalls) {
  Builder builder;
  builder.invoke_handler([](const CommandCall& c) {
    if (c.command == "throws") throw std::runtime_error("handler broke");
    // Answers first and then throws an int, which is not a std::exception. The reply already sent
    // must stand, with no error reply after it.
    if (c.command == "throws_after_answer") {
      c.resolve("answered");
      throw 1;
    }
    return tessfold::handle_command(c);
  });
  // Read before the builder is moved into the App below.
  const std::string key = builder.invoke_key();
  auto context = tessfold::build_context(tessfold::config::build_constants());
  ASSERT_TRUE(context);
  App app(std::move(builder), std::move(*context));
  testing::NoWindowsRuntime runtime;

  struct Case {
    std::string what;
    InvokeRequest request;
    nlohmann::json reply;  // the JSON text the page would read
  };
  // Each byte that is not valid UTF-8 comes back as U+FFFD, written here as ef bf bd, so ff fe
  // gives two of them. In the plugin name c3 would need a continuation byte; the bar is not one,
  // so c3 alone is replaced and the bar is kept.
  const std::vector<Case> cases = {
      {"throwing handler", call("throws", key),
       {{"response", "error"}, {"kind", "json"}, {"body", "Command throws failed: handler broke"}}},
      {"throwing after its answer", call("throws_after_answer", key),
       {{"response", "ok"}, {"kind", "json"}, {"body", "answered"}}},
      {"name not UTF-8", call("\xff\xfe", key),
       {{"response", "error"}, {"kind", "json"}, {"body", "Command \xef\xbf\xbd\xef\xbf\xbd not found"}}},
      {"plugin name not UTF-8", call("plugin:\xc3|x", key),
       {{"response", "error"}, {"kind", "json"}, {"body", "Command plugin:\xef\xbf\xbd|x not allowed by ACL"}}},
      {"greet with bytes", call("greet", key, Bytes{1, 2}),
       {{"response", "error"},
        {"kind", "json"},
        {"body", "invalid args `name` for command `greet`: command greet expected a value for key name "
                 "but the IPC call used a bytes payload"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answers answers;
    app.dispatch(c.request, runtime, answers.responder());
    // Exactly one reply is required, which also makes replies[0] valid below.
    ASSERT_EQ(answers.replies.size(), 1u);
    // Parsing the encoded text proves that it is valid JSON, and comparing values leaves the order
    // of keys out of it.
    EXPECT_EQ(nlohmann::json::parse(encode_channel_reply(answers.replies[0])), c.reply);
  }
  // The next call still works.
  Answers answers;
  // Uses the same App as the failed calls above, so any damage they left in it would show here.
  app.dispatch(call("greet", key, nlohmann::json{{"name", "next"}}), runtime, answers.responder());
  ASSERT_EQ(answers.replies.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(encode_channel_reply(answers.replies[0]))["body"],
            "Hello, next! You've been greeted from C++!");
}

}  // namespace
}  // namespace casement
