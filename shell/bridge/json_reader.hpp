#pragma once

// Reads a JSON text from a page into a value, as a browser's JSON reader does: a lone
// surrogate escape in a string ("\ud800" without its pair, as JSON.stringify writes a string
// that holds one) stands for U+FFFD, which is what the string becomes once it is UTF-8.
// Otherwise it reads exactly as `nlohmann::json::parse(text, nullptr, false)` does (a
// discarded value when the text is not JSON), only many times faster. The fast reader
// validates the whole text before anything is built from it; a text it refuses for a fault
// both readers see alike is refused at once, and every other text it does not take (one whose
// value it could represent differently, such as a "-0") is read by nlohmann's reader, so both
// readers' verdicts and values are always the same. `padding` is how many bytes past the
// text's end may be read: with enough of them the text is not copied.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace casement {

// Bytes past a text's end that the reader needs readable to read the text in place; a backend
// that leaves this much room behind a body or message saves a copy of it.
inline constexpr std::size_t json_read_padding = 64;

nlohmann::json read_json(std::string_view text, std::size_t padding = 0);

// nlohmann's reader alone (after the same surrogate rewriting), the reference the fast
// reader is checked against.
nlohmann::json read_json_reference(std::string_view text);

// The text with every lone surrogate escape written as "\ufffd", the same length; nothing
// when it has none. Escapes are found as a JSON reader finds them, so a text that is not
// JSON stays a text that is not JSON.
std::optional<std::string> replace_lone_surrogates(std::string_view text);

}  // namespace casement
