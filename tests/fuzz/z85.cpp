// Z85: decoding any text, and encoding round trips.
#include "shell/bridge/z85.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace casement;
  const auto decoded = z85_decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (decoded) {
    // Bytes that came out of a decode must encode again, so a refusal here is a failure too.
    const auto encoded = z85_encode(*decoded);
    if (!encoded || z85_decode(*encoded) != decoded) __builtin_trap();
  }
  // Encoding may refuse arbitrary input; only text it does produce must decode back.
  const auto encoded = z85_encode(std::span(data, size));
  if (encoded && z85_decode(*encoded) != std::vector<std::uint8_t>(data, data + size)) __builtin_trap();
  return 0;
}
