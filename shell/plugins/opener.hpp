#pragma once

#include <memory>

#include "shell/core/plugin.hpp"

namespace casement {

enum class LinkClickHandling { off, on };

// The "opener" plugin: opens URLs with the desktop's default handler and reveals files in
// the file manager. With link-click handling on, it injects the script that sends clicks on
// outside links to `open_url`.
std::unique_ptr<Plugin> make_opener_plugin(LinkClickHandling link_clicks);

}  // namespace casement
