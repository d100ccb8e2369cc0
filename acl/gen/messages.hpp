#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace tessfold::acl::gen {

// Names in messages are quoted so that an empty or odd name still shows.
inline std::string in_quotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

inline tl::unexpected<std::string> fail(std::string message) {
  return tl::make_unexpected(std::move(message));
}

}  // namespace tessfold::acl::gen
