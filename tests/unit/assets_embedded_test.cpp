/*
 * Checks the frontend files that are compiled into the program as Brotli streams, and the table
 * type that holds them. The built-in table is compared with the original files read through
 * read_frontend_file, by enumeration, by direct decoding and by lookup. Small tables made by hand
 * then cover the order of content hashes, damaged streams and the rules for a well-formed key
 * index.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "dist/embedded_assets.hpp"
#include "tests/unit/assets_frontend_files.hpp"

namespace {

using tessfold::assets::AssetTable;
using tessfold::assets::EmbeddedAssets;
using Bytes = std::vector<std::uint8_t>;

// The lookup key begins with a slash, while the path for reading the original file does not.
struct FrontendFile {
  std::string_view key;
  std::string_view relative_path;
};

// The table order: script, style sheet, document.
constexpr std::array<FrontendFile, 3> frontend_files{{
    {"/assets/index-C-4d6iVF.js", "assets/index-C-4d6iVF.js"},
    {"/assets/index-B-JtoQk5.css", "assets/index-B-JtoQk5.css"},
    {"/index.html", "index.html"},
}};

// The window size a Brotli stream declares in its first bits (RFC 7932, section 9.1).
int window_bits(const casement::AssetEntry& entry) {
  // Needs a blob that is not empty. The code is read from the lowest bit up: a low half of 0x0b
  // has bit 0 set and 5 in the next three bits, which gives 17 + 5 = 22.
  const std::uint8_t first = entry.blob[0];
  if ((first & 0x01) == 0) return 16;
  if (const int n = (first >> 1) & 0x07; n != 0) return 17 + n;
  if (const int m = (first >> 4) & 0x07; m != 0) return 8 + m;
  return 17;
}

TEST(assets, table_holds_the_three_frontend_files_in_order) {
  const EmbeddedAssets assets;
  const auto entries = assets.iter();
  // The loop indexes frontend_files by the same i, so a difference in size must stop the test.
  ASSERT_EQ(entries.size(), frontend_files.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(frontend_files[i].key);
    EXPECT_EQ(entries[i].key, frontend_files[i].key);
    const Bytes original = read_frontend_file(frontend_files[i].relative_path);
    // The enumerated blob is the stored stream, not the file.
    EXPECT_NE(Bytes(entries[i].blob.begin(), entries[i].blob.end()), original);
    EXPECT_EQ(tessfold::assets::decode_brotli(entries[i].blob), original);
    EXPECT_EQ(window_bits(entries[i]), 22);
    EXPECT_EQ(assets.get(frontend_files[i].key), original);
  }
}

// Each key is a near miss of a real one: no leading slash, other case, one character short or
// long, a trailing space or slash. None may be normalised into a match.
TEST(assets, lookup_matches_keys_exactly) {
  const EmbeddedAssets assets;
  for (const std::string_view key :
       {"", "/", "index.html", "/Index.html", "/index.htm", "/index.html ", "/index.html/",
        "//index.html", "/assets/index-c-4d6iVF.js", "/assets/index-C-4d6iVF.j",
        "/assets/index-C-4d6iVF.jsx", "/assets/", "/assets"}) {
    EXPECT_EQ(assets.get(key), std::nullopt) << '"' << key << '"';
  }
}

TEST(assets, per_document_hashes_follow_the_global_ones) {
  // These arrays are static because a constexpr table can refer only to objects with static
  // storage.
  static constexpr casement::CspHash global[] = {{casement::CspHashKind::script, "'g'"}};
  static constexpr casement::CspHash for_page[] = {{casement::CspHashKind::style, "'p'"}};
  static constexpr tessfold::assets::DocumentHashes documents[] = {{"/page.html", for_page}};
  constexpr AssetTable table{
      .entries = {}, .key_order = {}, .global_hashes = global, .document_hashes = documents};
  static_assert(is_well_formed(table));
  const EmbeddedAssets assets(table);

  const auto page = assets.csp_hashes("/page.html");
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].source, "'g'");
  EXPECT_EQ(page[1].source, "'p'");
  // A page without hashes of its own still gets the global one.
  EXPECT_EQ(assets.csp_hashes("/other.html").size(), 1u);
}

// Damaged copies of a real stream: each must read as missing, never as partial content.
TEST(assets, stream_that_does_not_decode_is_missing) {
  const auto stored = EmbeddedAssets().iter()[0].blob;
  // Drops only the last byte, so nearly all of the content could be decoded before the end is
  // found missing.
  const Bytes truncated(stored.begin(), stored.end() - 1);
  Bytes bad_header(stored.begin(), stored.end());
  bad_header[0] = 0x11;  // a window-size code that RFC 7932 leaves invalid
  Bytes trailing(stored.begin(), stored.end());
  // A byte left over after a complete stream also counts as damage.
  trailing.push_back(0);
  const Bytes garbage{'n', 'o', 't', ' ', 'b', 'r'};

  const casement::AssetEntry entries[] = {
      {"/truncated", truncated}, {"/bad-header", bad_header},
      {"/trailing", trailing},   {"/empty", {}},
      {"/garbage", garbage},
  };
  // Sorted by length, then bytes.
  const std::uint16_t key_order[] = {3, 4, 2, 0, 1};
  const AssetTable table{
      .entries = entries, .key_order = key_order, .global_hashes = {}, .document_hashes = {}};
  // Lookup depends on the index, so it is checked first; a missing result below then comes from
  // decoding and not from a bad table.
  ASSERT_TRUE(is_well_formed(table));

  const EmbeddedAssets assets(table);
  // Enumeration still lists all five entries, since it hands out stored blobs without decoding
  // them.
  EXPECT_EQ(assets.iter().size(), 5u);
  for (const auto& entry : entries) {
    EXPECT_EQ(assets.get(entry.key), std::nullopt) << entry.key;
  }
}

// key_order must list each entry once, with keys strictly rising by length and then by bytes. The
// order 1, 0, 2 reads /a, /b, /aa and passes, although /aa would come before /b in plain
// alphabetical order.
TEST(assets, well_formed_tables_have_unique_sorted_keys) {
  const std::uint8_t blob[] = {0};
  const casement::AssetEntry entries[] = {{"/b", blob}, {"/a", blob}, {"/aa", blob}, {"/a", blob}};
  struct Case {
    std::vector<std::uint16_t> order;
    // Limits the table to the first entries of the array: 3 leaves out the second /a, 4 brings it
    // in for the duplicate case.
    std::size_t entry_count;
    bool well_formed;
  };
  const Case cases[] = {
      {{1, 0, 2}, 3, true},     {{0, 1, 2}, 3, false},  // "/b" before "/a"
      {{2, 1, 0}, 3, false},                            // longer key first
      {{1, 0}, 3, false},                               // an entry missing from the index
      {{1, 0, 7}, 3, false},                            // index out of range
      {{1, 3, 0, 2}, 4, false},                         // duplicate key
  };
  for (const auto& c : cases) {
    const AssetTable table{.entries = std::span(entries, c.entry_count),
                           .key_order = c.order,
                           .global_hashes = {},
                           .document_hashes = {}};
    EXPECT_EQ(is_well_formed(table), c.well_formed) << testing::PrintToString(c.order);
  }
}

}  // namespace
