// Argument decoding of greet and of the built-in plugins: a command from the granted table
// (or greet) and a JSON payload, from the local page, through the real dispatch.
#include "acl/builtin.hpp"
#include "shell/bridge/request.hpp"
#include "tests/fuzz/fuzz_app.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace casement;
  static const std::vector<std::string> commands = [] {
    std::vector<std::string> names{"greet"};
    for (const auto& [name, entries] : fuzz::fuzz_app().app.context().authority->table().allowed) {
      if (fuzz::fuzzable(name)) names.push_back(name);
    }
    return names;
  }();
  if (size < 1) return 0;
  InvokeRequest request;
  request.cmd = commands[data[0] % commands.size()];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto payload = nlohmann::json::parse(rest, nullptr, false);
  if (payload.is_discarded()) {
    request.payload = Bytes(data + 1, data + size);
  } else {
    request.payload = std::move(payload);
  }
  request.page_url = "casement://localhost/";
  request.window_label = "main";
  request.webview_label = "main";
  request.invoke_key = fuzz::fuzz_app().key;
  fuzz::dispatch_once(std::move(request));
  return 0;
}
