// The scheme request decoder, then the real check and dispatch, then the reply writer.
#include <fuzzer/FuzzedDataProvider.h>

#include "shell/bridge/request.hpp"
#include "tests/fuzz/fuzz_app.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace casement;
  FuzzedDataProvider input(data, size);
  const Platform platform = input.ConsumeBool() ? Platform::webkitgtk : Platform::webview2;
  // Random bytes would practically never hit the key, so one flag decides whether the call can get
  // past the key check.
  const bool right_key = input.ConsumeBool();
  const std::string method = input.ConsumeRandomLengthString(16);
  const std::string url = input.ConsumeRandomLengthString(256);
  HeaderList headers;
  const int count = input.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < count; ++i) {
    // Drawn in a statement of its own because the order in which function arguments are evaluated
    // is unspecified; otherwise one input could decode differently between compilers.
    std::string name = input.ConsumeRandomLengthString(32);
    headers.emplace_back(std::move(name), input.ConsumeRandomLengthString(64));
  }
  if (right_key) headers.emplace_back("Casement-Invoke-Key", fuzz::fuzz_app().key);
  const std::vector<std::uint8_t> body = input.ConsumeRemainingBytes<std::uint8_t>();
  const SchemeRequest request{method, url, headers, body};
  auto decoded = decode_scheme_request(request, platform);
  // A request the decoder turns down holds another alternative, and the run ends there.
  if (auto* invoke = std::get_if<InvokeRequest>(&decoded)) {
    invoke->window_label = "main";
    invoke->webview_label = "main";
    // Copied before the request is moved into the dispatch, since the reply below still needs it.
    const std::string origin = invoke->page_url;
    fuzz::dispatch_once(std::move(*invoke));
    static_cast<void>(encode_scheme_reply(error_text(origin), origin));
  }
  return 0;
}
