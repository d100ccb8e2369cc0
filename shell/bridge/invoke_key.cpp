/*
 * Draws 16 random bytes and returns them as Z85 text.
 */
#include "shell/bridge/invoke_key.hpp"

#include <array>

#include "shell/bridge/z85.hpp"
#include "shell/core/fatal.hpp"
#include "shell/platform/random.hpp"

namespace casement {

std::string generate_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = fill_system_random(bytes); !filled) {
    fatal("failed to draw the invocation key: " + filled.error());
  }
  // Z85 takes lengths divisible by four, so 16 bytes encode and the result is dereferenced
  // unchecked.
  return *z85_encode(bytes);
}

}  // namespace casement
