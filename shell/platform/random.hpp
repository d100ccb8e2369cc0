#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <tl/expected.hpp>

namespace casement {

// Fills `bytes` from the operating system's random source; the error says why it could not.
// Implemented per backend.
tl::expected<void, std::string> fill_system_random(std::span<std::uint8_t> bytes);

}  // namespace casement
