#include <benchmark/benchmark.h>
#include "shell/core/app.hpp"
#include "tests/support/fake_runtime.hpp"
#include "src/greet.hpp"
#include "src/run_application.hpp"
#include "acl/authority.hpp"
#include "acl/builtin.hpp"
#include "acl/origin.hpp"

namespace {

void BM_Dispatch(benchmark::State& state) {
  auto context = tessfold::build_context(tessfold::config::build_constants());
  casement::Builder builder;
  builder.invoke_handler(tessfold::handle_command);
  std::string key = builder.invoke_key();
  casement::App app(std::move(builder), std::move(*context));
  casement::testing::NoWindowsRuntime runtime;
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

void BM_Classify(benchmark::State& state) {
  static constexpr std::array<std::string_view, 2> schemes = {"casement", "ipc"};
  for (auto _ : state) benchmark::DoNotOptimize(tessfold::acl::classify_origin("http://127.0.0.1:8080", schemes, tessfold::acl::native_platform));
}
BENCHMARK(BM_Classify);
}
BENCHMARK_MAIN();
