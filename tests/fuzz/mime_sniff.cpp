// Content sniffing of a served body (the local origin picks content types with it; the
// serving target covers the choice between sniffed and extension types).
#include "shell/bridge/mime_sniff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto type = casement::sniff_mime_type(std::span<const std::uint8_t>(data, size));
  if (type && type->empty()) __builtin_trap();
  return 0;
}
