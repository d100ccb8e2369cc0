/*
 * Measures how fast serve_local_origin answers for a script, a style sheet and the document at the
 * root, calling it directly with no web view involved. Throughput counts response body bytes only.
 */
#include <benchmark/benchmark.h>

#include "config/security_settings.hpp"
#include "dist/embedded_assets.hpp"
#include "shell/bridge/local_origin.hpp"

namespace {

const tessfold::assets::EmbeddedAssets assets;
const tessfold::config::SecuritySettings security;

void serve(benchmark::State& state, const char* url) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto response = casement::serve_local_origin(assets, url, "https://app.tessfold.com", security);
    bytes += response.body.size();
    // Keeps the compiler from discarding the otherwise little-used response.
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

BENCHMARK_CAPTURE(serve, script, "casement://localhost/assets/index-C-4d6iVF.js");
BENCHMARK_CAPTURE(serve, style_sheet, "casement://localhost/assets/index-B-JtoQk5.css");
BENCHMARK_CAPTURE(serve, document, "casement://localhost/");

}  // namespace
