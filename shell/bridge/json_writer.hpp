#pragma once

// Writes the JSON text of replies and refusals, byte for byte as nlohmann's
// `dump(-1, ' ', false, error_handler_t::replace)` writes it: no spaces, object keys in the
// value's order, strings kept as UTF-8 with only what JSON requires escaped, and bytes that
// are not UTF-8 replaced, so a hostile string can never make the writer throw. Strings, the
// bulk of every large reply, are checked and escaped in one pass straight into the text.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace casement {

// Appends the value's text to `out`.
void write_json(const nlohmann::json& value, std::string& out);
// Appends a JSON string holding `text`.
void write_json_string(std::string_view text, std::string& out);

// Room to reserve for the value's text: a string's is known before writing it; other values
// are small unless they hold large strings, which grow the text once each.
std::size_t json_size_hint(const nlohmann::json& value);

std::string json_text(const nlohmann::json& value);

}  // namespace casement
