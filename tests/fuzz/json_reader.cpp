// The fast reader of page JSON against nlohmann's reader: every text must give the same
// verdict and the same value, number kinds included.
#include "shell/bridge/json_reader.hpp"
#include "tests/support/json_identity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!casement::testing::same_json(casement::read_json(text), casement::read_json_reference(text))) {
    __builtin_trap();
  }
  return 0;
}
