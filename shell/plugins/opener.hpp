#pragma once

#include <cstddef>
#include <memory>

#include "shell/core/plugin.hpp"

namespace casement {

enum class LinkClickHandling { off, on };

// The "opener" plugin: opens URLs with the desktop's default handler and reveals files in
// the file manager. With link-click handling on, it injects the script that sends clicks on
// outside links to `open_url`.
std::unique_ptr<Plugin> make_opener_plugin(LinkClickHandling link_clicks);

// The most paths one `reveal_item_in_dir` call reveals, once repeated paths are collapsed: a
// user shows a file or a selection, never a hundred of them, and each may start a file
// manager.
inline constexpr std::size_t max_revealed_paths = 100;

}  // namespace casement
