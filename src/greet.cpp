#include "src/greet.hpp"

#include "shell/bridge/args.hpp"

namespace tessfold {

std::string greeting(std::string_view name) {
  constexpr std::string_view before = "Hello, ";
  constexpr std::string_view after = "! You've been greeted from C++!";
  // Sized once: a long name is copied once, not again when the text grows.
  std::string text;
  text.reserve(before.size() + name.size() + after.size());
  text.append(before).append(name).append(after);
  return text;
}

bool handle_command(const casement::CommandCall& call) {
  if (call.command != "greet") return false;
  auto name = casement::arg_borrowed_string(call.payload, "greet", "name");
  if (!name) {
    call.reject(name.error());
    return true;
  }
  call.resolve(greeting(*name));
  return true;
}

}  // namespace tessfold
