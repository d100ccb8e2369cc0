#pragma once

// The fast JSON reader's parts, for the readers of this layer that take a page's text apart
// field by field instead of building its whole value first. Only this layer's own sources
// include it; everything outside sees nlohmann values.

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace casement::fast_json {

// The text parsed by the thread's own parser, valid until the thread's next parse; nothing
// when the fast reader does not take the text. Such a text must be read by nlohmann's reader:
// it is not JSON, or it is one the fast reader could read differently (see json_reader.cpp).
std::optional<simdjson::dom::element> parse(std::string_view text);

// The element as the nlohmann value nlohmann's reader builds for the same text.
nlohmann::json to_json(simdjson::dom::element element);

// The element's value when nlohmann's reader keeps it as an unsigned integer: an integer
// written without a sign.
std::optional<std::uint64_t> unsigned_value(simdjson::dom::element element);

}  // namespace casement::fast_json
