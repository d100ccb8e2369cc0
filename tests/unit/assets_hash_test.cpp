// The asset table's script hash source against OpenSSL's SHA-256. The table is made by the
// build-time packer, so this runs with the host build.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <string>
#include <vector>

#include "dist/embedded_assets.hpp"
#include "tests/unit/assets_frontend_files.hpp"

namespace {

using tessfold::assets::EmbeddedAssets;
using Bytes = std::vector<std::uint8_t>;

// Packs up to three bytes into a 24-bit group and writes it as four six-bit digits, highest first.
// A last group of n bytes gives n + 1 digits, then '=' up to four. A 32-byte digest is ten full
// groups and one of two bytes, so 44 characters ending in one '='.
std::string base64(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t n = std::min<std::size_t>(3, size - i);
    std::uint32_t group = std::uint32_t{data[i]} << 16;
    if (n > 1) group |= std::uint32_t{data[i + 1]} << 8;
    if (n > 2) group |= data[i + 2];
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= n ? alphabet[(group >> (18 - 6 * k)) & 0x3f] : '=';
    }
  }
  return out;
}

TEST(assets, script_hash_source_is_the_sha256_of_the_script) {
  const Bytes script = read_frontend_file("assets/index-C-4d6iVF.js");
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(script.data(), script.size(), digest.data());
  const std::string expected = "'sha256-" + base64(digest.data(), digest.size()) + "'";
  // The opening quote and "sha256-" take 8 characters, the digest 44 and the closing quote 1.
  ASSERT_EQ(expected.size(), 53u);

  const EmbeddedAssets assets;
  // The one script hash is expected whatever document is asked for, an unknown path and an empty
  // one included.
  for (const std::string_view document : {"/index.html", "/other.html", ""}) {
    const auto hashes = assets.csp_hashes(document);
    ASSERT_EQ(hashes.size(), 1u) << document;
    EXPECT_EQ(hashes[0].kind, casement::CspHashKind::script);
    EXPECT_EQ(hashes[0].source, expected);
  }
}

}  // namespace
