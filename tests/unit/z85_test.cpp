/*
 * Checks the Z85 codec against a known vector, round trips and malformed input, then uses the
 * decoder to show that generated invoke keys are well-formed and differ from one another.
 */
#include <gtest/gtest.h>

#include <set>

#include "shell/bridge/invoke_key.hpp"
#include "shell/bridge/z85.hpp"

namespace casement {
namespace {

TEST(Z85, ReferenceVector) {
  // The ZeroMQ reference vector.
  const std::vector<std::uint8_t> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
  EXPECT_EQ(z85_decode("HelloWorld"), bytes);
}

TEST(Z85, EdgeValuesRoundTrip) {
  const std::vector<std::vector<std::uint8_t>> cases = {
      {}, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
  for (const auto& bytes : cases) {
    auto text = z85_encode(bytes);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), bytes.size() / 4 * 5);
    EXPECT_EQ(z85_decode(*text), bytes);
  }
  // The largest group: 4294967295 in base 85 has the digits 82, 23, 54, 12, 0, which the alphabet
  // spells "%nSc0". "%%%%%" starts with the same 82 but goes on with 82 instead of 23, so it
  // overflows 32 bits.
  EXPECT_EQ(z85_encode(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0");
}

TEST(Z85, RejectsMalformedInput) {
  EXPECT_FALSE(z85_encode(std::vector<std::uint8_t>{1, 2, 3}).has_value());
  EXPECT_FALSE(z85_decode("Hell").has_value());
  EXPECT_FALSE(z85_decode("Hell\"").has_value());  // not in the alphabet
  EXPECT_FALSE(z85_decode("%%%%%").has_value());   // above 2^32 - 1
}

TEST(InvokeKey, TwentyCharactersOfFreshRandomness) {
  std::set<std::string> keys;
  for (int i = 0; i < 64; ++i) {
    const std::string key = generate_invoke_key();
    EXPECT_EQ(key.size(), 20U);
    auto bytes = z85_decode(key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), 16U);
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 64U);
}

}  // namespace
}  // namespace casement
