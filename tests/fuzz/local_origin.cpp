// Local-origin serving: any request address (path and query) against the real asset table.
#include "shell/bridge/local_origin.hpp"
#include "tests/fuzz/fuzz_app.hpp"

// Appends the input to both forms of the local address and traps when the answer's status lies
// outside 100 to 599; the content of the answer is not judged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace casement;
  const auto& context = fuzz::fuzz_app().app.context();
  const std::string_view tail(reinterpret_cast<const char*>(data), size);
  for (const std::string_view base : {"casement://localhost/", "http://casement.localhost/"}) {
    const std::string url = std::string(base) + std::string(tail);
    const auto response = serve_local_origin(*context.assets, url, "casement://localhost",
                                             context.config.app.security,
                                             [](std::string_view) {});
    if (response.status < 100 || response.status > 599) __builtin_trap();
  }
  // Here the input is the whole address, so it may lack a scheme or host; the call only has to
  // return.
  static_cast<void>(serve_local_origin(*context.assets, tail, "", context.config.app.security));
  return 0;
}
