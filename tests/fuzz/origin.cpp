// Origin classification on both platforms' forms.
#include <array>

#include "acl/origin.hpp"

// Traps when an address is judged local although "localhost" stands in it in no mix of cases.
// Nothing else is asserted, so a local address judged remote passes here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessfold::acl;
  static constexpr std::array<std::string_view, 2> schemes = {"casement", "ipc"};
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  for (const Platform platform : {Platform::webkitgtk, Platform::webview2}) {
    const Origin origin = classify_origin(url, schemes, platform);
    // A local origin always has one of the reserved hosts in it.
    if (origin.kind == Origin::Kind::local && url.find("localhost") == std::string_view::npos &&
        url.find("LOCALHOST") == std::string_view::npos) {
      // The two searches above know only all-lower and all-upper spellings; this slower scan
      // settles mixed ones such as "LocalHost".
      bool any_case = false;
      // Adding 9 to the index, not subtracting it from the size, keeps the unsigned arithmetic
      // from wrapping on addresses shorter than nine bytes.
      for (std::size_t i = 0; i + 9 <= url.size() && !any_case; ++i) {
        std::string part(url.substr(i, 9));
        for (auto& c : part) c = static_cast<char>(c | 0x20);
        any_case = part == "localhost";
      }
      if (!any_case) __builtin_trap();
    }
  }
  return 0;
}
