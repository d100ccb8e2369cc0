#pragma once

#include <string_view>

namespace tessfold::acl {

// Glob-style match of a whole text: "*" stands for any run of bytes (also none), "?" for exactly
// one byte; every other byte matches only itself. There are no escapes and no character
// classes. A pattern without wildcards therefore matches only the identical text.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace tessfold::acl
