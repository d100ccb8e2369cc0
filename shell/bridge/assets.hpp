#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace casement {

enum class CspHashKind { script, style };

struct CspHash {
  CspHashKind kind;
  std::string_view source;  // a complete source expression, e.g. 'sha256-...'
};

// One stored file: its key ("/" + path in the front-end folder) and its compressed blob.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> blob;
};

// The local origin's only content source. Implementations are read-only and may be used
// from any thread without a lock.
class Assets {
 public:
  virtual ~Assets() = default;

  // Start-up hook, called once when the shell starts.
  virtual void setup() {}
  // The decoded file, or nothing when the key is absent or its stream does not decode.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // Every entry in table order, still compressed.
  virtual std::span<const AssetEntry> iter() const = 0;
  // The global hash sources followed by those of the given HTML document.
  virtual std::vector<CspHash> csp_hashes(std::string_view html_key) const = 0;
};

}  // namespace casement
