#pragma once

// Reads a JSON text from a page into a value, exactly as
// `nlohmann::json::parse(text, nullptr, false)` does (a discarded value when the text is not
// JSON), only faster for the short texts every call carries. The fast reader validates the
// whole text before anything is built from it; a text it refuses, and every text whose value
// it could represent differently (a "-0", a raw control character, a large text), is read by
// nlohmann's reader instead, so both readers' verdicts and values are always the same.

#include <nlohmann/json.hpp>
#include <string_view>

namespace casement {

nlohmann::json read_json(std::string_view text);

// nlohmann's reader alone, the reference the fast reader is checked against.
nlohmann::json read_json_reference(std::string_view text);

}  // namespace casement
