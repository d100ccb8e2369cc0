// Randomness from the kernel's getrandom().
#include "shell/platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace casement {

tl::expected<void, std::string> fill_system_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // The kernel may deliver less than asked: if 300 bytes are wanted and 256 arrive, the next
    // round requests the remaining 44.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      // A signal interrupted the call before it delivered anything, so it is repeated.
      if (errno == EINTR) continue;
      return tl::make_unexpected(std::string(std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace casement
