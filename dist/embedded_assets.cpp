/*
 * Serves files from the compiled-in table: a key is found by binary search and its Brotli blob is
 * decoded into a new vector for the caller. Both sorted lists go through the same search helper,
 * which depends on the order that is_well_formed checks. For the caller of get, an unknown key and
 * a blob that does not decode look the same. Hash look-ups read only the table and decode nothing.
 */
#include "dist/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <memory>

namespace tessfold::assets {
namespace {

constexpr std::size_t decode_buffer_size = 4096;

// Lets the unique_ptr release the decoder on every return path of decode_brotli.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

// Binary search over a list sorted by key_less; nullptr when no element has the key.
template <typename Range, typename KeyOf>
auto find_sorted(const Range& sorted, std::string_view key, KeyOf key_of)
    -> decltype(&*std::begin(sorted)) {
  // The comparison must be the one the list was sorted with: under key_less "zz" comes before
  // "abc", which plain string order would reverse.
  const auto it = std::lower_bound(std::begin(sorted), std::end(sorted), key,
                                   [&](const auto& element, std::string_view wanted) {
                                     return key_less(key_of(element), wanted);
                                   });
  // lower_bound stops at the first element not less than the key, so looking for "b" among "a" and
  // "c" lands on "c"; the equality test turns that into a miss.
  if (it == std::end(sorted) || key_of(*it) != key) return nullptr;
  return &*it;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> stream) {
  const Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  // The decoded size is not stored; the compressed size is a fair first guess.
  std::vector<std::uint8_t> decoded;
  decoded.reserve(stream.size());
  std::array<std::uint8_t, decode_buffer_size> output{};
  std::size_t consumed = 0;

  for (;;) {
    // The input buffer is a 4,096-byte window onto the stored blob; it needs no copy.
    const std::size_t chunk = std::min(decode_buffer_size, stream.size() - consumed);
    const std::uint8_t* next_in = stream.data() + consumed;
    std::size_t available_in = chunk;
    BrotliDecoderResult result;
    // One input window can expand to far more than the output buffer. The decoder advances next_in
    // and available_in itself, so repeating the call resumes where it stopped: 10,000 decoded
    // bytes come out as, for example, 4,096, 4,096 and 1,808.
    do {
      std::uint8_t* next_out = output.data();
      std::size_t available_out = output.size();
      result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                             &next_out, nullptr);
      decoded.insert(decoded.end(), output.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // available_in now counts the bytes left unread, which is above 0 when the stream ends inside
    // the window.
    consumed += chunk - available_in;

    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A blob is exactly one stream; bytes after its end mean the blob is not what was stored.
        if (consumed != stream.size()) return std::nullopt;
        return decoded;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stream.size()) return std::nullopt;  // truncated
        // Leaves only the switch; the outer loop then goes on with the next window.
        break;
      default:
        return std::nullopt;
    }
  }
}

EmbeddedAssets::EmbeddedAssets(const AssetTable& table) : m_table(table) {
  // Checked only in builds with assertions enabled; elsewhere an unsorted table would make
  // look-ups miss keys that exist.
  assert(is_well_formed(m_table));
}

const casement::AssetEntry* EmbeddedAssets::find(std::string_view key) const {
  // The search runs over entry indices, and the lambda maps each one to its key, so entries can
  // keep their own order.
  const auto* index = find_sorted(m_table.key_order, key,
                                  [this](std::uint16_t i) { return m_table.entries[i].key; });
  return index ? &m_table.entries[*index] : nullptr;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  const auto* entry = find(key);
  if (!entry) return std::nullopt;
  return decode_brotli(entry->blob);
}

std::vector<casement::CspHash> EmbeddedAssets::csp_hashes(std::string_view html_key) const {
  // The global hashes come first and are returned even when the document has no list of its own.
  std::vector<casement::CspHash> hashes(m_table.global_hashes.begin(), m_table.global_hashes.end());
  const auto* document =
      find_sorted(m_table.document_hashes, html_key, [](const DocumentHashes& d) { return d.key; });
  if (document) hashes.insert(hashes.end(), document->hashes.begin(), document->hashes.end());
  return hashes;
}

}  // namespace tessfold::assets
