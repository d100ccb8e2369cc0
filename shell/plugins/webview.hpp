#pragma once

#include <memory>

#include "shell/core/plugin.hpp"

namespace casement {

// The webview plugin: the live web views, their bounds, and the developer-tools toggle.
std::unique_ptr<Plugin> make_webview_plugin();

}  // namespace casement
