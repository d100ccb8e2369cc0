#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "shell/bridge/ipc.hpp"

namespace casement {

// How a value that failed to decode is described in an error text: "null", "boolean `true`",
// "integer `42`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// A double in the shortest digits that read back as the same value, written without an
// exponent and always with a decimal point ("1.5", "2.0", "100000000000000000000.0").
std::string shortest_float_text(double value);

// Looks up one argument and decodes it. The error is the whole text the page receives:
// "invalid args `{key}` for command `{command}`: {error}".
// The value itself, not a copy: a page's value may be nested far deeper than a copy, which
// recurses once a level, could go on the thread's stack.
tl::expected<std::reference_wrapper<const nlohmann::json>, std::string> arg_value(
    const InvokePayload& payload, std::string_view command, std::string_view key);
tl::expected<std::string, std::string> arg_string(const InvokePayload& payload,
                                                  std::string_view command, std::string_view key);
// A string read in place, for a handler that only looks at it: the view is valid while the
// call's payload lives, and a large string is not copied. Its invalid-type text names it "a
// borrowed string".
tl::expected<std::string_view, std::string> arg_borrowed_string(const InvokePayload& payload,
                                                                std::string_view command,
                                                                std::string_view key);
tl::expected<std::optional<std::string>, std::string> arg_optional_string(
    const InvokePayload& payload, std::string_view command, std::string_view key);
tl::expected<bool, std::string> arg_bool(const InvokePayload& payload, std::string_view command,
                                         std::string_view key);
tl::expected<double, std::string> arg_f64(const InvokePayload& payload, std::string_view command,
                                          std::string_view key);
tl::expected<std::uint32_t, std::string> arg_u32(const InvokePayload& payload,
                                                 std::string_view command, std::string_view key);
tl::expected<std::uint64_t, std::string> arg_u64(const InvokePayload& payload,
                                                 std::string_view command, std::string_view key);
// A byte array as pages send one inside an object: a sequence of integers 0 to 255.
tl::expected<Bytes, std::string> arg_bytes(const InvokePayload& payload, std::string_view command,
                                           std::string_view key);
tl::expected<std::vector<std::string>, std::string> arg_string_list(const InvokePayload& payload,
                                                                    std::string_view command,
                                                                    std::string_view key);

// A path from a page: a string without a NUL character. The system's calls end a path at its
// first NUL, so a path holding one would have them act on another file than the one checked.
tl::expected<std::string, std::string> arg_path(const InvokePayload& payload,
                                                std::string_view command, std::string_view key);
tl::expected<std::optional<std::string>, std::string> arg_optional_path(
    const InvokePayload& payload, std::string_view command, std::string_view key);
tl::expected<std::vector<std::string>, std::string> arg_path_list(const InvokePayload& payload,
                                                                  std::string_view command,
                                                                  std::string_view key);
// The same, refused before any item is read when the list holds more than `max_count` items.
tl::expected<std::vector<std::string>, std::string> arg_path_list(const InvokePayload& payload,
                                                                  std::string_view command,
                                                                  std::string_view key,
                                                                  std::size_t max_count);
// The error (without the invalid-args frame) for a list of `count` paths where at most
// `max_count` are taken: "too many paths: {count} (at most {max_count} in one call)".
std::string too_many_paths(std::size_t count, std::size_t max_count);
// The text for a path that holds a NUL character, or nothing for a usable one.
std::optional<std::string> nul_in_path(std::string_view path);

// The whole text of an argument failure: "invalid args `{key}` for command `{command}`: {error}".
std::string invalid_args(std::string_view command, std::string_view key, std::string_view error);

// The whole text for an argument that decoded but holds a value the command refuses:
// "invalid args `{key}` for command `{command}`: invalid value: {found}, expected {expected}".
std::string invalid_arg_value(std::string_view command, std::string_view key,
                              const nlohmann::json& found, std::string_view expected);

}  // namespace casement
