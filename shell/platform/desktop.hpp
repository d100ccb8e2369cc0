#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace casement {

// The desktop's own handlers. Implemented per backend.

// Opens a URL with the desktop's default handler for its scheme.
tl::expected<void, std::string> open_with_default_handler(std::string_view url);
// Shows the items selected in the desktop's file manager, or opens their folder when no file
// manager offers to select them.
tl::expected<void, std::string> reveal_in_file_manager(const std::vector<std::string>& paths);

}  // namespace casement
