#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace casement {

// ZeroMQ Base-85: each 4-byte group, read big-endian, becomes five characters, most
// significant digit first. The input length must be a multiple of four.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace casement
