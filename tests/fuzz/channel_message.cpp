// The channel message decoder, then the real check and dispatch, then the reply writer.
#include "shell/bridge/request.hpp"
#include "tests/fuzz/fuzz_app.hpp"
#include "tests/support/decoded_identity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace casement;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = decode_channel_message(text);
  // The decoder's fast path reads every message as the reference reader does.
  if (!testing::same_decoded(decoded, decode_channel_message_reference(text))) __builtin_trap();
  // Read in place, with room behind it as the backends hand a message over, it decodes alike.
  std::string roomy(text);
  roomy.reserve(text.size() + json_read_padding);
  if (!testing::same_decoded(decode_channel_message(roomy, roomy.capacity() - roomy.size()),
                             decoded)) {
    __builtin_trap();
  }
  const auto callback = channel_message_callback(text);
  // A message the decoder takes always names its callback id.
  if (std::holds_alternative<InvokeRequest>(decoded) &&
      callback != std::get<InvokeRequest>(decoded).callback) {
    __builtin_trap();
  }
  if (auto* refusal = std::get_if<InvokeResponse>(&decoded)) {
    static_cast<void>(encode_channel_reply(*refusal));
    return 0;
  }
  auto& invoke = std::get<InvokeRequest>(decoded);
  // Half the inputs carry the right key, so the check and the handlers are reached.
  if (size % 2 == 0) invoke.invoke_key = fuzz::fuzz_app().key;
  invoke.page_url = size % 4 < 2 ? "casement://localhost/" : "http://127.0.0.1:8080/";
  invoke.window_label = "main";
  invoke.webview_label = "main";
  std::vector<InvokeResponse> replies;
  if (!fuzz::fuzzable(invoke.cmd)) return 0;
  fuzz::fuzz_app().app.dispatch(invoke, fuzz::fuzz_app().runtime,
                                [&replies](InvokeResponse reply) { replies.push_back(std::move(reply)); });
  if (replies.size() > 1) __builtin_trap();
  for (const auto& reply : replies) static_cast<void>(encode_channel_reply(reply));
  return 0;
}
