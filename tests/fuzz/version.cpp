// The version-number parser: whatever parses prints back and parses to the same value.
#include "config/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tessfold::config::Version;
  const auto version = Version::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (version) {
    const auto again = Version::parse(version->to_string());
    if (!again || !(*again == *version)) __builtin_trap();
  }
  return 0;
}
