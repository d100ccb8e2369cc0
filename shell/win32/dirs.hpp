#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace casement::win32 {

// Where the web engine keeps its browsing profile: %LOCALAPPDATA%\<identifier>, from the
// known-folder API. The folder itself is left for the engine to create.
tl::expected<std::wstring, std::string> browsing_profile_folder(std::string_view identifier);

}  // namespace casement::win32
