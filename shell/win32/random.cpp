// Randomness from the system's preferred generator (BCryptGenRandom).
#include "shell/platform/random.hpp"

#include <windows.h>
#include <bcrypt.h>

#include "shell/win32/text.hpp"

namespace casement {

// The null algorithm handle is what BCRYPT_USE_SYSTEM_PREFERRED_RNG requires.
tl::expected<void, std::string> fill_system_random(std::span<std::uint8_t> bytes) {
  const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // An NTSTATUS signals an error by its sign bit. The unsigned cast prints 0xC000000D as
  // 3221225485 instead of a negative number.
  if (status < 0) {
    return tl::make_unexpected("BCryptGenRandom failed with status " +
                               std::to_string(static_cast<unsigned long>(status)));
  }
  return {};
}

}  // namespace casement
