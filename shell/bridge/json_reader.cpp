#include "shell/bridge/json_reader.hpp"

#include <cstdint>
#include <string>

#include "shell/bridge/json_fast.hpp"

namespace casement {

using nlohmann::json;

static_assert(json_read_padding >= simdjson::SIMDJSON_PADDING,
              "the room left behind a text must be what the fast reader reads past it");

namespace fast_json {
namespace {

// The thread's own parser keeps the buffers of the largest text it has read for the thread's
// life; a text longer than this gets a parser of its own, whose memory goes with the text.
constexpr std::size_t kept_parser_limit = std::size_t{64} << 10;

// Texts whose value the fast reader would build differently from nlohmann's reader: a number
// "-0" is a signed integer to nlohmann and an unsigned one once converted here. The page's
// JSON.stringify never writes one. Only a text with "-0" somewhere is walked, and strings are
// skipped while walking, so a date such as "2026-01-05" stays on the fast path. In a text that
// is not JSON the skipping may go wrong, but the fast reader refuses such a text anyway.
bool has_negative_zero(std::string_view text) {
  if (text.find("-0") == std::string_view::npos) return false;
  bool in_string = false;
  bool escaped = false;
  char previous = '\0';
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (previous == '-' && c == '0') {
      return true;
    }
    previous = c;
  }
  return false;
}

// Whether nlohmann's reader refuses a text too, when the fast reader refused it with `error`.
// The errors counted are those of a text's letters, quotes and brackets, which both readers
// judge alike, unless the text starts with a byte order mark (nlohmann's reader skips one) or
// holds a NUL (where nlohmann's reader stops reading). Numbers and depth the two readers
// judge differently, so those texts go to nlohmann's reader.
bool refused_by_both(std::string_view text, simdjson::error_code error) {
  switch (error) {
    case simdjson::TAPE_ERROR:
    case simdjson::STRING_ERROR:
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
    case simdjson::UTF8_ERROR:
    case simdjson::EMPTY:
    case simdjson::UNESCAPED_CHARS:
    case simdjson::UNCLOSED_STRING:
      break;
    default:
      return false;
  }
  return text.rfind("\xEF\xBB\xBF", 0) != 0 && text.find('\0') == std::string_view::npos;
}

}  // namespace

Parsed parse(std::string_view text, std::size_t padding) {
  Parsed out;
  // An empty view may have no data at all, which the fast reader's copy must not be handed.
  if (text.empty()) {
    out.refused = true;
    return out;
  }
  if (has_negative_zero(text)) return out;
  // The parsed value keeps copies of its strings, so the rewritten text may go right after.
  const auto rewritten = replace_lone_surrogates(text);
  if (rewritten) {
    text = *rewritten;
    padding = rewritten->capacity() - rewritten->size();
  }
  thread_local simdjson::dom::parser kept_parser;
  simdjson::dom::parser* parser = &kept_parser;
  if (text.size() > kept_parser_limit) {
    out.own_parser = std::make_unique<simdjson::dom::parser>();
    parser = out.own_parser.get();
  }
  // Text with room for the reader's padding behind it is read in place, not copied.
  const bool copy = padding < simdjson::SIMDJSON_PADDING;
  simdjson::dom::element root;
  const auto error = parser->parse(text.data(), text.size(), copy).get(root);
  if (error == simdjson::SUCCESS) {
    out.root = root;
  } else {
    out.refused = refused_by_both(text, error);
  }
  return out;
}

std::optional<std::uint64_t> unsigned_value(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  if (element.type() == element_type::UINT64) return element.get_uint64().value_unsafe();
  if (element.type() != element_type::INT64) return std::nullopt;
  const std::int64_t value = element.get_int64().value_unsafe();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

json to_json(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::ARRAY: {
      json out = json::array();
      auto& items = out.get_ref<json::array_t&>();
      for (const auto item : simdjson::dom::array(element)) items.push_back(to_json(item));
      return out;
    }
    case element_type::OBJECT: {
      json out = json::object();
      auto& fields = out.get_ref<json::object_t&>();
      // Assigned in order, so of two fields with one name the last is kept, as nlohmann does.
      for (const auto field : simdjson::dom::object(element)) {
        fields[std::string(field.key)] = to_json(field.value);
      }
      return out;
    }
    case element_type::INT64:
    case element_type::UINT64: {
      // nlohmann keeps an integer written without a sign as unsigned.
      if (const auto value = unsigned_value(element)) return json(*value);
      return json(element.get_int64().value_unsafe());
    }
    case element_type::DOUBLE:
      return json(element.get_double().value_unsafe());
    case element_type::STRING:
      return json(std::string(element.get_string().value_unsafe()));
    case element_type::BOOL:
      return json(element.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
      return json(nullptr);
  }
  return json(nullptr);
}

}  // namespace fast_json

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 code unit of an escape "\uXXXX" starting at `at`; nothing when there is none.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  std::optional<std::string> out;
  // Outside a string a backslash is not JSON at all, so walking every escape as if it were in
  // a string gives the right answer for JSON texts and keeps other texts what they were: only
  // hex digits are ever rewritten.
  std::size_t at = text.find('\\');
  while (at != std::string_view::npos) {
    const auto unit = escaped_unit(text, at);
    if (!unit) {
      // Any other escape is two characters long; an escaped backslash must not start one.
      at = text.find('\\', at + 2);
      continue;
    }
    if (is_high_surrogate(*unit)) {
      const auto next = escaped_unit(text, at + 6);
      if (next && is_low_surrogate(*next)) {
        at = text.find('\\', at + 12);
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
      if (!out) out.emplace(text);
      out->replace(at + 2, 4, "fffd");
    }
    at = text.find('\\', at + 6);
  }
  return out;
}

json read_json_reference(std::string_view text) {
  if (const auto rewritten = replace_lone_surrogates(text)) {
    return json::parse(*rewritten, nullptr, false);
  }
  return json::parse(text, nullptr, false);
}

json read_json(std::string_view text, std::size_t padding) {
  const auto parsed = fast_json::parse(text, padding);
  if (parsed.root) return fast_json::to_json(*parsed.root);
  if (parsed.refused) return json(json::value_t::discarded);
  return read_json_reference(text);
}

}  // namespace casement
