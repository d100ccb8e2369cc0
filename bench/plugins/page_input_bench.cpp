#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "shell/bridge/json_reader.hpp"
#include "shell/plugins/menu.hpp"
#include "shell/plugins/path_rules.hpp"
#include "tests/support/fake_runtime.hpp"
#include "tests/unit/menu_fakes.hpp"

namespace {

using nlohmann::json;

// resolve of N parts, each one segment; it once rebuilt the whole path for every part.
void BM_PathResolve(benchmark::State& state, casement::PathRules rules) {
  const std::vector<std::string> parts(static_cast<std::size_t>(state.range(0)), "segment");
  for (auto _ : state) {
    benchmark::DoNotOptimize(casement::paths::resolve(rules, parts, "/work"));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK_CAPTURE(BM_PathResolve, posix, casement::PathRules::posix)
    ->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();
BENCHMARK_CAPTURE(BM_PathResolve, windows, casement::PathRules::windows)
    ->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();

// menu|new of a menu whose items are nested N deep (N up to the bound); each level once
// copied every level below it.
void BM_MenuNested(benchmark::State& state) {
  casement::testing::NoWindowsRuntime runtime;
  json items = json::array({{{"text", "leaf"}}});
  for (std::int64_t level = 1; level < state.range(0); ++level) {
    items = json::array({{{"text", "level"}, {"items", std::move(items)}}});
  }
  const casement::InvokePayload payload = json{{"kind", "Menu"}, {"options", {{"items", items}}}};
  for (auto _ : state) {
    casement::ResourceTable resources;
    casement::testing::FakeMenuPlatform platform;
    const auto plugin = casement::make_menu_plugin(resources, platform, {"Tessfold", "0.1.0"});
    bool answered = false;
    const casement::CommandCall call{"new", payload, "main", "main", runtime,
                                     [&](casement::InvokeResponse) { answered = true; }};
    plugin->handle(call);
    benchmark::DoNotOptimize(answered);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MenuNested)->RangeMultiplier(2)->Range(4, casement::max_menu_depth)->Complexity();

// The reader on a list of N small numbers, as image|new's pixels travel: the cost of a large
// pixel list is here, before any command sees it.
void BM_ReadNumberList(benchmark::State& state) {
  std::string text = "[0";
  for (std::int64_t i = 1; i < state.range(0); ++i) text += ",0";
  text += "]";
  for (auto _ : state) benchmark::DoNotOptimize(casement::read_json(text));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadNumberList)->RangeMultiplier(8)->Range(1 << 12, 1 << 21)->Complexity();

}  // namespace

BENCHMARK_MAIN();
