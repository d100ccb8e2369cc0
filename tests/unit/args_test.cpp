/*
 * Tests the helpers that turn a call's JSON payload into typed arguments. Each lookup takes the
 * payload, the command name and the key, and gives either a value or an error text that names
 * both. The tests compare those texts in full, along with the text form of floating-point numbers
 * and the extra rule that paths carry.
 */
#include <gtest/gtest.h>

#include "shell/bridge/args.hpp"

namespace casement {
namespace {

TEST(Args, ShortestFloatText) {
  // The text is the shortest that reads back as the same double, never uses an exponent, and keeps
  // a decimal part: 2.0 stays 2.0 and 1e20 is written out in full. The sign of negative zero is
  // kept too.
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"},       {2.0, "2.0"},         {-0.0, "-0.0"},
      {0.1, "0.1"},       {1e-7, "0.0000001"},  {1e20, "100000000000000000000.0"},
      {-3.25, "-3.25"},   {123.456, "123.456"},       {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(shortest_float_text(value), text) << text;
  // The smallest subnormal: 323 zeros after the point, then its one digit.
  EXPECT_EQ(shortest_float_text(5e-324), "0." + std::string(323, '0') + "5");
}

// A number outside the range is an invalid value, while a wrong JSON type is an invalid type. The
// key big holds 4294967296, one more than the largest u32, and the integer 7 is not accepted as a
// boolean.
TEST(Args, TypedLookupsUseTheDecodingTexts) {
  const InvokePayload payload = nlohmann::json::parse(
      R"({"n": -1, "big": 4294967296, "u": 7, "f": 2.5, "b": true, "s": "x", "z": null})");
  EXPECT_EQ(arg_u32(payload, "cmd", "u"), 7U);
  EXPECT_EQ(arg_u32(payload, "cmd", "n").error(),
            "invalid args `n` for command `cmd`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(arg_u32(payload, "cmd", "big").error(),
            "invalid args `big` for command `cmd`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(arg_u32(payload, "cmd", "s").error(),
            "invalid args `s` for command `cmd`: invalid type: string \"x\", expected u32");
  EXPECT_EQ(arg_f64(payload, "cmd", "f"), 2.5);
  EXPECT_EQ(arg_bool(payload, "cmd", "b"), true);
  EXPECT_EQ(arg_bool(payload, "cmd", "u").error(),
            "invalid args `u` for command `cmd`: invalid type: integer `7`, expected a boolean");
  // The star unwraps the successful result, leaving the optional inside. A missing key and an
  // explicit null both count as no value, not as an error.
  EXPECT_EQ(*arg_optional_string(payload, "cmd", "missing"), std::nullopt);
  EXPECT_EQ(*arg_optional_string(payload, "cmd", "z"), std::nullopt);
  EXPECT_EQ(*arg_optional_string(payload, "cmd", "s"), "x");
  EXPECT_EQ(arg_string(payload, "cmd", "missing").error(),
            "invalid args `missing` for command `cmd`: command cmd missing required key missing");
}

// A NUL inside a path would end it early in the system's calls: the command would check one
// path and act on another.
TEST(Args, PathsWithANulCharacterAreRefused) {
  using namespace std::string_literals;
  // The s suffix builds a std::string with its full length; a plain literal would be cut at the
  // NUL and the test would lose its point.
  const nlohmann::json args = {{"ok", "/tmp/ok.png"},
                               {"cut", "/tmp/ok.png\0.not-there"s},
                               {"first", "\0/etc/passwd"s},
                               {"list", {"/a", "b/\0/../../etc"s}},
                               {"fine", {"/a", "b"}},
                               {"none", nullptr}};
  const InvokePayload payload = args;
  const std::string refused = ": a path cannot contain a NUL character";
  EXPECT_EQ(arg_path(payload, "cmd", "ok"), "/tmp/ok.png");
  EXPECT_EQ(arg_path(payload, "cmd", "cut").error(), "invalid args `cut` for command `cmd`" + refused);
  EXPECT_EQ(arg_path(payload, "cmd", "first").error(),
            "invalid args `first` for command `cmd`" + refused);
  EXPECT_EQ(arg_optional_path(payload, "cmd", "cut").error(),
            "invalid args `cut` for command `cmd`" + refused);
  // A null is still simply absent for an optional path; the NUL rule concerns strings only.
  EXPECT_EQ(*arg_optional_path(payload, "cmd", "none"), std::nullopt);
  EXPECT_EQ(*arg_optional_path(payload, "cmd", "ok"), "/tmp/ok.png");
  // One bad element refuses the whole list, and the error names the argument, not the element. The
  // first element, /a, is not returned on its own.
  EXPECT_EQ(arg_path_list(payload, "cmd", "list").error(),
            "invalid args `list` for command `cmd`" + refused);
  EXPECT_EQ(*arg_path_list(payload, "cmd", "fine"), (std::vector<std::string>{"/a", "b"}));
  // Everything else about the argument is decoded as for any string.
  EXPECT_EQ(arg_path(payload, "cmd", "list").error(),
            "invalid args `list` for command `cmd`: invalid type: sequence, expected a string");
}

}  // namespace
}  // namespace casement
