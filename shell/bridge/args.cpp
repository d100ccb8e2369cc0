#include "shell/bridge/args.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace casement {
namespace {


// For a value of the wrong JSON kind: true where a string is wanted gives "invalid type: boolean
// `true`, expected a string".
std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  std::string text = "invalid type: " + describe_json_value(found) + ", expected ";
  text.append(expected);
  return text;
}

// For a value of the right kind but out of range: 300 as a byte gives "invalid value: integer
// `300`, expected u8".
std::string invalid_value(const nlohmann::json& found, std::string_view expected) {
  std::string text = "invalid value: " + describe_json_value(found) + ", expected ";
  text.append(expected);
  return text;
}

// The member under `key`, or the lookup failure's text.
tl::expected<const nlohmann::json*, std::string> lookup(const InvokePayload& payload,
                                                        std::string_view command,
                                                        std::string_view key,
                                                        bool required = true) {
  // Raw bytes have no keys to search, so this fails even when the argument is optional; `required`
  // is only consulted further down.
  if (std::holds_alternative<Bytes>(payload)) {
    std::string error = "command ";
    error.append(command).append(" expected a value for key ").append(key);
    error.append(" but the IPC call used a bytes payload");
    return tl::make_unexpected(invalid_args(command, key, error));
  }
  const auto& json = std::get<nlohmann::json>(payload);
  // A payload that is an array, string or other non-object counts as having no keys and ends as a
  // missing key. A member that is present but null is found and returned like any other.
  if (json.is_object()) {
    if (const auto it = json.find(key); it != json.end()) return &*it;
  }
  // Success holding a null pointer means "absent". Only a caller that passes false can get it and
  // must test for it; the others may dereference the result twice without a check.
  if (!required) return nullptr;
  std::string error = "command ";
  error.append(command).append(" missing required key ").append(key);
  return tl::make_unexpected(invalid_args(command, key, error));
}

// Int must be an unsigned type, since negative numbers are refused outright. A number held as
// floating point is an invalid type here, even 5.0.
template <typename Int>
tl::expected<Int, std::string> arg_integer(const InvokePayload& payload, std::string_view command,
                                           std::string_view key, std::string_view type_name) {
  auto member = lookup(payload, command, key);
  if (!member) return tl::make_unexpected(member.error());
  const nlohmann::json& value = **member;
  // This test has to come first: is_number_integer is also true for unsigned values, and reading
  // one above the int64 maximum as signed would turn it negative and refuse a valid u64.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // For u32, 4294967295 passes and 4294967296 is refused, so the cast cannot lose bits.
    if (number <= std::numeric_limits<Int>::max()) return static_cast<Int>(number);
    return tl::make_unexpected(invalid_args(command, key, invalid_value(value, type_name)));
  }
  if (value.is_number_integer()) {  // held signed: fine when it is not negative
    const auto number = value.get<std::int64_t>();
    // The sign is checked before the cast, because -1 would become 18446744073709551615 and pass
    // as a u64.
    if (number >= 0 && static_cast<std::uint64_t>(number) <= std::numeric_limits<Int>::max()) {
      return static_cast<Int>(number);
    }
    return tl::make_unexpected(invalid_args(command, key, invalid_value(value, type_name)));
  }
  return tl::make_unexpected(invalid_args(command, key, invalid_type(value, type_name)));
}

}  // namespace

std::string invalid_args(std::string_view command, std::string_view key, std::string_view error) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(error);
  return text;
}

// Splits the scientific form into sign, digits and exponent, then sets the decimal point by hand.
// For 1500 the form is "1.5e+03", giving digits "15" and exponent 3.
std::string shortest_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The longest shortest-form double takes 24 characters, such as -1.7976931348623157e+308, so the
  // conversion fits and `ec` is not examined.
  std::array<char, 64> buffer{};
  // Scientific form gives the shortest round-trip digits and their exponent in one go.
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  std::string_view sci(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars accepts a minus sign but not a plus; with the plus left in, parsing would fail and
  // the exponent would stay 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // Place the decimal point: digits d1 d2 ... with value d1.d2... * 10^exponent.
  const int point = exponent + 1;  // digits before the decimal point
  std::string text;
  // 0.00015 is "1.5e-04", so point is -3: three zeros go between "0." and "15".
  if (point <= 0) {
    text = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 1500 has point 4 and two digits, so two zeros are added, giving "1500.0". Zero has the
    // single digit "0" and point 1, giving "0.0".
    text = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    // 12.5 is "1.25e+01": point 2 splits "125" into "12" and "5".
    text = digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return sign + text;
}

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    // Unsigned and signed integers are read through their own types, so values above the int64
    // maximum and negative ones both print correctly.
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + shortest_float_text(value.get<double>()) + "`";
    case nlohmann::json::value_t::string:
      // Dumping the string as JSON adds the quotes and escapes any quotes or control characters
      // inside it.
      return "string " + nlohmann::json(value.get<std::string>()).dump();
    case nlohmann::json::value_t::array:
      // Arrays and objects are named by kind alone, which keeps the error short however large the
      // value is.
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "unit value";
}

// Accepts any JSON kind, including null; only a missing key or a bytes payload is an error.
tl::expected<std::reference_wrapper<const nlohmann::json>, std::string> arg_value(
    const InvokePayload& payload, std::string_view command, std::string_view key) {
  auto member = lookup(payload, command, key);
  if (!member) return tl::make_unexpected(member.error());
  return std::cref(**member);
}

namespace {

// The string under `key`, in place; `expected` names the kind in the invalid-type text.
tl::expected<const std::string*, std::string> string_member(const InvokePayload& payload,
                                                            std::string_view command,
                                                            std::string_view key,
                                                            std::string_view expected) {
  auto member = lookup(payload, command, key);
  if (!member) return tl::make_unexpected(member.error());
  const nlohmann::json& value = **member;
  if (value.is_string()) return &value.get_ref<const std::string&>();
  return tl::make_unexpected(invalid_args(command, key, invalid_type(value, expected)));
}

}  // namespace

tl::expected<std::string, std::string> arg_string(const InvokePayload& payload,
                                                  std::string_view command, std::string_view key) {
  return string_member(payload, command, key, "a string").map([](const std::string* text) {
    return *text;
  });
}

tl::expected<std::string_view, std::string> arg_borrowed_string(const InvokePayload& payload,
                                                                std::string_view command,
                                                                std::string_view key) {
  return string_member(payload, command, key, "a borrowed string").map([](const std::string* text) {
    return std::string_view(*text);
  });
}

tl::expected<std::optional<std::string>, std::string> arg_optional_string(
    const InvokePayload& payload, std::string_view command, std::string_view key) {
  auto member = lookup(payload, command, key, false);
  if (!member) return tl::make_unexpected(member.error());
  // A missing key and an explicit null both succeed with an empty optional. The pointer test must
  // stay first, since is_null dereferences it.
  if (*member == nullptr || (*member)->is_null()) return std::optional<std::string>{};
  if ((*member)->is_string()) return (*member)->get<std::string>();
  return tl::make_unexpected(invalid_args(command, key, invalid_type(**member, "a string")));
}

tl::expected<bool, std::string> arg_bool(const InvokePayload& payload, std::string_view command,
                                         std::string_view key) {
  auto member = lookup(payload, command, key);
  if (!member) return tl::make_unexpected(member.error());
  // Nothing is coerced: 1 and "true" are both refused.
  if ((*member)->is_boolean()) return (*member)->get<bool>();
  return tl::make_unexpected(invalid_args(command, key, invalid_type(**member, "a boolean")));
}

tl::expected<double, std::string> arg_f64(const InvokePayload& payload, std::string_view command,
                                          std::string_view key) {
  auto member = lookup(payload, command, key);
  if (!member) return tl::make_unexpected(member.error());
  // Integers are accepted too, so 3 decodes as 3.0; beyond 2^53 an integer may be rounded to the
  // nearest double.
  if ((*member)->is_number()) return (*member)->get<double>();
  return tl::make_unexpected(invalid_args(command, key, invalid_type(**member, "f64")));
}

tl::expected<std::uint32_t, std::string> arg_u32(const InvokePayload& payload,
                                                 std::string_view command, std::string_view key) {
  return arg_integer<std::uint32_t>(payload, command, key, "u32");
}

tl::expected<std::uint64_t, std::string> arg_u64(const InvokePayload& payload,
                                                 std::string_view command, std::string_view key) {
  return arg_integer<std::uint64_t>(payload, command, key, "u64");
}

tl::expected<Bytes, std::string> arg_bytes(const InvokePayload& payload, std::string_view command,
                                           std::string_view key) {
  auto member = lookup(payload, command, key);
  if (!member) return tl::make_unexpected(member.error());
  const nlohmann::json& value = **member;
  // JSON text has no binary kind, so this branch serves only values built in C++.
  if (value.is_binary()) return Bytes(value.get_binary().begin(), value.get_binary().end());
  if (!value.is_array()) {
    return tl::make_unexpected(invalid_args(command, key, invalid_type(value, "a sequence")));
  }
  Bytes bytes;
  bytes.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_number_integer()) {
      return tl::make_unexpected(invalid_args(command, key, invalid_type(element, "u8")));
    }
    // Signed and unsigned elements are compared in their own types. Without this check the
    // narrowing read below would wrap 256 to 0.
    const bool in_range = element.is_number_unsigned() ? element.get<std::uint64_t>() <= 255
                                                       : element.get<std::int64_t>() >= 0 &&
                                                             element.get<std::int64_t>() <= 255;
    if (!in_range) {
      return tl::make_unexpected(invalid_args(command, key, invalid_value(element, "u8")));
    }
    bytes.push_back(element.get<std::uint8_t>());
  }
  return bytes;
}

// One element that is not a string fails the whole list; no partial list is returned. An empty
// array gives an empty list.
tl::expected<std::vector<std::string>, std::string> arg_string_list(const InvokePayload& payload,
                                                                    std::string_view command,
                                                                    std::string_view key) {
  auto member = lookup(payload, command, key);
  if (!member) return tl::make_unexpected(member.error());
  const nlohmann::json& value = **member;
  if (!value.is_array()) {
    return tl::make_unexpected(invalid_args(command, key, invalid_type(value, "a sequence")));
  }
  std::vector<std::string> strings;
  strings.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) {
      return tl::make_unexpected(invalid_args(command, key, invalid_type(element, "a string")));
    }
    strings.push_back(element.get<std::string>());
  }
  return strings;
}

// The result is the refusal, so an empty optional means the path passed. An empty path passes too.
std::optional<std::string> nul_in_path(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return std::nullopt;
  return std::string("a path cannot contain a NUL character");
}

tl::expected<std::string, std::string> arg_path(const InvokePayload& payload,
                                                std::string_view command, std::string_view key) {
  auto path = arg_string(payload, command, key);
  if (!path) return path;
  if (auto refused = nul_in_path(*path)) {
    return tl::make_unexpected(invalid_args(command, key, *refused));
  }
  return path;
}

tl::expected<std::optional<std::string>, std::string> arg_optional_path(
    const InvokePayload& payload, std::string_view command, std::string_view key) {
  auto path = arg_optional_string(payload, command, key);
  // Returns early for an error as well as for an absent path, since the check below dereferences
  // both layers.
  if (!path || !*path) return path;
  if (auto refused = nul_in_path(**path)) {
    return tl::make_unexpected(invalid_args(command, key, *refused));
  }
  return path;
}

tl::expected<std::vector<std::string>, std::string> arg_path_list(const InvokePayload& payload,
                                                                  std::string_view command,
                                                                  std::string_view key) {
  auto paths = arg_string_list(payload, command, key);
  if (!paths) return paths;
  // All items are already decoded here, so an item of the wrong type is reported ahead of a NUL in
  // an earlier path.
  for (const auto& path : *paths) {
    if (auto refused = nul_in_path(path)) {
      return tl::make_unexpected(invalid_args(command, key, *refused));
    }
  }
  return paths;
}

tl::expected<std::vector<std::string>, std::string> arg_path_list(const InvokePayload& payload,
                                                                  std::string_view command,
                                                                  std::string_view key,
                                                                  std::size_t max_count) {
  auto member = lookup(payload, command, key);
  if (!member) return tl::make_unexpected(member.error());
  // Exactly `max_count` items are still allowed. A value that is not an array goes on to the
  // overload below, which reports its type.
  if ((*member)->is_array() && (*member)->size() > max_count) {
    return tl::make_unexpected(invalid_args(command, key, too_many_paths((*member)->size(), max_count)));
  }
  return arg_path_list(payload, command, key);
}

std::string too_many_paths(std::size_t count, std::size_t max_count) {
  return "too many paths: " + std::to_string(count) + " (at most " + std::to_string(max_count) +
         " in one call)";
}

// Gives a command that checks ranges itself the same wording the decoders use for out-of-range
// numbers.
std::string invalid_arg_value(std::string_view command, std::string_view key,
                              const nlohmann::json& found, std::string_view expected) {
  return invalid_args(command, key, invalid_value(found, expected));
}

}  // namespace casement
