#include "shell/bridge/invoke_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "shell/core/fatal.hpp"
#include "shell/bridge/z85.hpp"

namespace casement {

std::string generate_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      fatal(std::string("failed to draw the invocation key: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return *z85_encode(bytes);
}

}  // namespace casement
