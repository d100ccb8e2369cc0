#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace casement {

// The desktop's own handlers. Implemented per backend.

// Opens a URL with the desktop's default handler for its scheme.
tl::expected<void, std::string> open_with_default_handler(std::string_view url);
// Shows the items selected in the desktop's file manager, or opens their folder when no file
// manager offers to select them. Asks the file manager without waiting for it: `done` runs
// once on the UI thread, later or (for paths refused at once) before this returns.
using DesktopDone = std::function<void(tl::expected<void, std::string>)>;
void reveal_in_file_manager(const std::vector<std::string>& paths, DesktopDone done);

}  // namespace casement
