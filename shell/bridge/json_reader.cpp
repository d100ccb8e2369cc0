#include "shell/bridge/json_reader.hpp"

#include <simdjson.h>

#include <cstdint>
#include <string>

namespace casement {
namespace {

using nlohmann::json;

// The fast reader's parser keeps buffers of the largest text it has read for the thread's
// life; texts past this size are rare and go to the reference reader.
constexpr std::size_t fast_text_limit = std::size_t{64} << 10;

// Texts whose value the fast reader would build differently from nlohmann's reader:
// - a number "-0" is a signed integer to nlohmann and an unsigned one once converted here;
// - a raw control character is refused by nlohmann inside a string, whatever the fast
//   reader does with it. The page's JSON.stringify writes neither.
// Strings are skipped when looking for "-0", so a date such as "2026-01-05" stays on the fast
// path. In a text that is not JSON the skipping may go wrong, but the fast reader refuses such
// a text and the reference reads it anyway.
bool needs_reference(std::string_view text) {
  bool in_string = false;
  bool escaped = false;
  char previous = '\0';
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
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

json convert(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::ARRAY: {
      json out = json::array();
      auto& items = out.get_ref<json::array_t&>();
      for (const auto item : simdjson::dom::array(element)) items.push_back(convert(item));
      return out;
    }
    case element_type::OBJECT: {
      json out = json::object();
      auto& fields = out.get_ref<json::object_t&>();
      // Assigned in order, so of two fields with one name the last is kept, as nlohmann does.
      for (const auto field : simdjson::dom::object(element)) {
        fields[std::string(field.key)] = convert(field.value);
      }
      return out;
    }
    case element_type::INT64: {
      // nlohmann keeps an integer written without a sign as unsigned.
      const std::int64_t value = element.get_int64().value_unsafe();
      return value >= 0 ? json(static_cast<std::uint64_t>(value)) : json(value);
    }
    case element_type::UINT64:
      return json(element.get_uint64().value_unsafe());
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

}  // namespace

json read_json_reference(std::string_view text) {
  return json::parse(text, nullptr, false);
}

json read_json(std::string_view text) {
  // An empty view may have no data at all, which the fast reader's copy must not be handed.
  if (text.empty() || text.size() > fast_text_limit || needs_reference(text)) {
    return read_json_reference(text);
  }
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) {
    return read_json_reference(text);
  }
  return convert(root);
}

}  // namespace casement
