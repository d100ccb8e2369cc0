#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "shell/core/plugin.hpp"
#include "shell/platform/runtime.hpp"

namespace casement {

// The window plugin: queries of the live windows, their monitors and the pointer, the
// maximise toggle, and the page script that makes drag regions work.
std::unique_ptr<Plugin> make_window_plugin();

// The label a command names in its `label` argument, or `fallback` (the caller's own) when it
// names none; the argument-decoding text when the argument is not a string.
tl::expected<std::string, std::string> label_argument(const CommandCall& call,
                                                      std::string_view fallback);

// Pages read positions as {x, y} and sizes as {width, height}.
void to_json(nlohmann::json& json, const PhysicalPosition& position);
void to_json(nlohmann::json& json, const PhysicalSize& size);

}  // namespace casement
