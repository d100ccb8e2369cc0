#include "src/greet.hpp"

#include "shell/bridge/args.hpp"

namespace tessfold {

std::string greeting(std::string_view name) {
  std::string text = "Hello, ";
  text.append(name).append("! You've been greeted from C++!");
  return text;
}

bool handle_command(const casement::CommandCall& call) {
  if (call.command != "greet") return false;
  auto name = casement::arg_string(call.payload, "greet", "name", casement::StringKind::borrowed);
  if (!name) {
    call.reject(name.error());
    return true;
  }
  call.resolve(greeting(*name));
  return true;
}

}  // namespace tessfold
