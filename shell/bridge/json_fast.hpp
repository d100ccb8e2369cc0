#pragma once

// The fast JSON reader's parts, for the readers of this layer that take a page's text apart
// field by field instead of building its whole value first. Only this layer's own sources
// include it; everything outside sees nlohmann values.

#include <simdjson.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace casement::fast_json {

// A page's text as the fast reader took it.
struct Parsed {
  // The value, valid while this lives and until the thread's next parse; nothing when the fast
  // reader did not take the text.
  std::optional<simdjson::dom::element> root;
  // Not taken, and nlohmann's reader would refuse the text too: it need not read it. A text
  // neither taken nor refused must be read by nlohmann's reader: the fast reader could read it
  // differently (see json_reader.cpp).
  bool refused = false;
  // The parser of a long text, which holds its value.
  std::unique_ptr<simdjson::dom::parser> own_parser;
};

// `padding` is how many bytes past the text's end may be read (not written): with enough of
// them the text is read in place instead of copied.
Parsed parse(std::string_view text, std::size_t padding = 0);

// The element as the nlohmann value nlohmann's reader builds for the same text.
nlohmann::json to_json(simdjson::dom::element element);

// The element's value when nlohmann's reader keeps it as an unsigned integer: an integer
// written without a sign.
std::optional<std::uint64_t> unsigned_value(simdjson::dom::element element);

}  // namespace casement::fast_json
