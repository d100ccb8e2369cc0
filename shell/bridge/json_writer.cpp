#include "shell/bridge/json_writer.hpp"

#include <simdjson.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace casement {
namespace {

using nlohmann::json;

// Which bytes a JSON string must escape: quote, backslash and the control characters.
constexpr std::array<bool, 256> must_escape = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

void append_escape(unsigned char c, std::string& out) {
  switch (c) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\b':
      out.append("\\b");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default: {
      constexpr const char* digits = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', digits[c >> 4], digits[c & 15]};
      out.append(escape, sizeof escape);
    }
  }
}

// Where the next byte at or after `from` that a JSON string must escape is; the text's size
// when there is none. Plain text, the bulk of a large string, is tested eight bytes at a time:
// a word is looked at byte by byte only when one of its bytes is a control character, a quote
// or a backslash.
std::size_t next_escape(std::string_view text, std::size_t from) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x8080808080808080;
  // A byte's high bit is set in these when the byte is zero or below `n`, provided some byte of
  // the word is; that is all the test needs to know.
  const auto has_zero = [](std::uint64_t word) { return (word - ones) & ~word & highs; };
  const auto has_below = [](std::uint64_t word, std::uint64_t n) {
    return (word - ones * n) & ~word & highs;
  };
  std::size_t at = from;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    if ((has_below(word, 0x20) | has_zero(word ^ (ones * '"')) | has_zero(word ^ (ones * '\\'))) !=
        0) {
      break;
    }
  }
  for (; at < text.size(); ++at) {
    if (must_escape[static_cast<unsigned char>(text[at])]) return at;
  }
  return at;
}

template <typename Number>
void append_integer(Number value, std::string& out) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so the conversion
  // cannot run out of room and its error code is not looked at.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

void write_json_string(std::string_view text, std::string& out) {
  // Text that is not UTF-8 is rare; nlohmann's writer decides what replaces each bad byte.
  if (!simdjson::validate_utf8(text.data(), text.size())) {
    out.append(json(text).dump(-1, ' ', false, json::error_handler_t::replace));
    return;
  }
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t plain_from = 0;
  for (std::size_t at = next_escape(text, 0); at < text.size(); at = next_escape(text, at + 1)) {
    out.append(text.data() + plain_from, at - plain_from);
    append_escape(static_cast<unsigned char>(text[at]), out);
    plain_from = at + 1;
  }
  out.append(text.data() + plain_from, text.size() - plain_from);
  out.push_back('"');
}

void write_json(const json& value, std::string& out) {
  switch (value.type()) {
    case json::value_t::string:
      write_json_string(value.get_ref<const std::string&>(), out);
      return;
    case json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const json::object_t&>()) {
        if (!std::exchange(first, false)) out.push_back(',');
        write_json_string(key, out);
        out.push_back(':');
        write_json(item, out);
      }
      out.push_back('}');
      return;
    }
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.get_ref<const json::array_t&>()) {
        if (!std::exchange(first, false)) out.push_back(',');
        write_json(item, out);
      }
      out.push_back(']');
      return;
    }
    case json::value_t::number_integer:
      append_integer(value.get<std::int64_t>(), out);
      return;
    case json::value_t::number_unsigned:
      append_integer(value.get<std::uint64_t>(), out);
      return;
    case json::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return;
    case json::value_t::null:
      out.append("null");
      return;
    default:
      // Floating-point numbers keep nlohmann's shortest form; binary and discarded values
      // never reach a page, but are written as nlohmann writes them.
      out.append(value.dump(-1, ' ', false, json::error_handler_t::replace));
      return;
  }
}

std::size_t json_size_hint(const json& value) {
  return value.is_string() ? value.get_ref<const std::string&>().size() + 2 : 0;
}

std::string json_text(const json& value) {
  std::string out;
  out.reserve(json_size_hint(value));
  write_json(value, out);
  return out;
}

}  // namespace casement
