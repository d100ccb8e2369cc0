/*
 * Times the shell's handling of one `greet` command in this process, with no page or engine in the
 * path. Three benchmarks enter at different depths: a ready request straight into dispatch, a
 * channel message's text, and a scheme request with headers and body. The last two also decode the
 * input and encode the reply, so their distance from the first shows what the wire formats cost.
 * Each of the three builds its own application before the timed loop and puts that application's
 * key in its input. A fourth times origin classification alone.
 */
#include <benchmark/benchmark.h>
#include "shell/core/app.hpp"
#include "shell/bridge/request.hpp"
#include "tests/support/fake_runtime.hpp"
#include "src/greet.hpp"
#include "src/run_application.hpp"
#include "acl/authority.hpp"
#include "acl/builtin.hpp"
#include "acl/origin.hpp"

namespace {

// The application as the program builds it, answering `greet`.
struct BenchApp {
  static casement::App make(std::string& key) {
    auto context = tessfold::build_context(tessfold::config::build_constants());
    casement::Builder builder;
    builder.invoke_handler(tessfold::handle_command);
    // The key is read out before the builder is moved into the application.
    key = builder.invoke_key();
    return casement::App(std::move(builder), std::move(*context));
  }

  // Must stay declared before `app`: members are initialised in declaration order, and make()
  // writes into this string while `app` is being initialised.
  std::string key;
  casement::App app = make(key);
  casement::testing::NoWindowsRuntime runtime;
};

// The request is built once outside the loop, so only dispatch and its callback are timed.
void BM_Dispatch(benchmark::State& state) {
  BenchApp bench;
  auto& [key, app, runtime] = bench;
  casement::InvokeRequest request;
  request.cmd = "greet";
  request.payload = nlohmann::json{{"name", "bench"}};
  request.page_url = "http://127.0.0.1:8080";
  request.window_label = "main";
  request.webview_label = "main";
  request.invoke_key = key;
  for (auto _ : state) {
    app.dispatch(request, runtime, [](casement::InvokeResponse r) { benchmark::DoNotOptimize(r); });
  }
}
BENCHMARK(BM_Dispatch);

// One channel message as the page's transport writes it, through decoding, the check, the
// command and the reply text: the shell's whole share of a channel round trip.
void BM_ChannelMessage(benchmark::State& state) {
  BenchApp bench;
  auto& [key, app, runtime] = bench;
  // The adjacent literals join first, then the key is inserted unescaped between the quotes, so it
  // must hold no quote or backslash.
  const std::string text = R"({"cmd":"greet","callback":3735928559,"error":4023233417,)"
                           R"("payload":{"name":"bench"},"payloadKind":"json",)"
                           R"("options":{"customProtocolIpcBlocked":true},"invokeKey":")" +
                           key + "\"}";
  for (auto _ : state) {
    auto decoded = casement::decode_channel_message(text);
    // Throws if decoding gave anything but a request, so a refused message stops the run instead
    // of being timed.
    auto& request = std::get<casement::InvokeRequest>(decoded);
    request.page_url = "http://127.0.0.1:8080/channel";
    request.window_label = "main";
    request.webview_label = "main";
    app.dispatch(request, runtime, [](casement::InvokeResponse response) {
      benchmark::DoNotOptimize(casement::encode_channel_reply(response));
    });
  }
}
BENCHMARK(BM_ChannelMessage);

// One scheme request as the engine hands it over, through decoding, the check, the command
// and the answer: the shell's share of a scheme round trip, without the engine.
void BM_SchemeRequest(benchmark::State& state) {
  BenchApp bench;
  auto& [key, app, runtime] = bench;
  const casement::HeaderList headers = {{"Content-Type", "application/json"},
                                        {"Casement-Callback", "3735928559"},
                                        {"Casement-Error", "4023233417"},
                                        {"Casement-Invoke-Key", key},
                                        {"Origin", "http://127.0.0.1:8080"}};
  const std::string body = R"({"name":"bench"})";
  const casement::SchemeRequest request{
      "POST", "ipc://localhost/greet", headers,
      {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}};
  for (auto _ : state) {
    auto decoded = casement::decode_scheme_request(request, tessfold::acl::Platform::webkitgtk);
    auto& invoke = std::get<casement::InvokeRequest>(decoded);
    invoke.window_label = "main";
    invoke.webview_label = "main";
    // `invoke` refers into `decoded`, which ends with this iteration, so the callback has to run
    // before then.
    app.dispatch(invoke, runtime, [&invoke](casement::InvokeResponse response) {
      benchmark::DoNotOptimize(casement::encode_scheme_reply(response, invoke.page_url));
    });
  }
}
BENCHMARK(BM_SchemeRequest);

void BM_Classify(benchmark::State& state) {
  static constexpr std::array<std::string_view, 2> schemes = {"casement", "ipc"};
  for (auto _ : state) benchmark::DoNotOptimize(tessfold::acl::classify_origin("http://127.0.0.1:8080", schemes, tessfold::acl::native_platform));
}
BENCHMARK(BM_Classify);
}
BENCHMARK_MAIN();
