#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/bridge/assets.hpp"

namespace tessfold::assets {

// The extra hash sources of one HTML document.
struct DocumentHashes {
  std::string_view key;
  std::span<const casement::CspHash> hashes;
};

// Look-up order of keys: length first, then bytes. Comparing lengths first settles most
// mismatches without touching the bytes.
constexpr bool key_less(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The compiled-in asset table. Every member refers to constant data of the executable, so the
// record is a plain value that is cheap to copy and never owns anything.
struct AssetTable {
  std::span<const casement::AssetEntry> entries;  // in table order
  std::span<const std::uint16_t> key_order;       // entry indices sorted by key_less
  std::span<const casement::CspHash> global_hashes;
  std::span<const DocumentHashes> document_hashes;  // sorted by key_less on their keys
};

// True when key_order is a permutation of the entries sorted strictly by key_less (so keys are
// unique) and the per-document list is sorted the same way. The generated table is checked
// with this at compile time; a hand-made table should be too.
constexpr bool is_well_formed(const AssetTable& table) {
  if (table.key_order.size() != table.entries.size()) return false;
  for (std::size_t i = 0; i < table.key_order.size(); ++i) {
    if (table.key_order[i] >= table.entries.size()) return false;
    if (i > 0 && !key_less(table.entries[table.key_order[i - 1]].key,
                           table.entries[table.key_order[i]].key)) {
      return false;
    }
  }
  for (std::size_t i = 1; i < table.document_hashes.size(); ++i) {
    if (!key_less(table.document_hashes[i - 1].key, table.document_hashes[i].key)) return false;
  }
  return true;
}

// The table generated from the front-end folder at build time.
extern const AssetTable embedded_asset_table;

// Decodes one complete Brotli stream through fixed 4,096-byte input and output buffers.
// Nothing when the stream is damaged, truncated or followed by stray bytes.
std::optional<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> stream);

// The asset provider of the local origin. Holds only the table record; every look-up decodes
// afresh, so it has no mutable state and may be used from any thread.
class EmbeddedAssets final : public casement::Assets {
 public:
  EmbeddedAssets() : EmbeddedAssets(embedded_asset_table) {}
  // Serves the given table, which must outlive the provider and be well formed.
  explicit EmbeddedAssets(const AssetTable& table);

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  std::span<const casement::AssetEntry> iter() const override { return m_table.entries; }
  std::vector<casement::CspHash> csp_hashes(std::string_view html_key) const override;

 private:
  const casement::AssetEntry* find(std::string_view key) const;

  AssetTable m_table;
};

}  // namespace tessfold::assets
