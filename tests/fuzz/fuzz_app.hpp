#pragma once

// The real application, as the fuzz targets call it: the context the program builds, the
// built-in plugins and the greet handler, with a runtime that has no windows. Built once per
// process. The opener, menu and tray plugins are kept out of the fuzzed commands: the first
// starts programs, the other two need a display.

#include <string>
#include <string_view>

#include "shell/core/app.hpp"
#include "src/greet.hpp"
#include "src/run_application.hpp"
#include "tests/support/fake_runtime.hpp"

namespace casement::fuzz {

struct FuzzApp {
  App app;
  testing::NoWindowsRuntime runtime;
  std::string key;
};

inline FuzzApp& fuzz_app() {
  static FuzzApp* instance = [] {
    Builder builder;
    builder.invoke_handler(tessfold::handle_command);
    std::string key = builder.invoke_key();
    auto context = tessfold::build_context(tessfold::config::build_constants());
    if (!context) __builtin_trap();
    return new FuzzApp{App(std::move(builder), std::move(*context)), {}, std::move(key)};
  }();
  return *instance;
}

// Whether a command may run under the fuzzer (see above).
inline bool fuzzable(std::string_view cmd) {
  for (const std::string_view kept_out : {"plugin:opener|", "plugin:menu|", "plugin:tray|"}) {
    if (cmd.starts_with(kept_out)) return false;
  }
  return true;
}

// Dispatches a decoded call and checks that it is answered at most once.
inline void dispatch_once(InvokeRequest request) {
  if (!fuzzable(request.cmd)) return;
  auto& fuzz = fuzz_app();
  int answers = 0;
  fuzz.app.dispatch(request, fuzz.runtime, [&answers](InvokeResponse) { ++answers; });
  if (answers > 1) __builtin_trap();
}

}  // namespace casement::fuzz
