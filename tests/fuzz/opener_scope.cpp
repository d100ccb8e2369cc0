// The opener's URL scope, as the program grants it, for any URL and program name.
#include <fuzzer/FuzzedDataProvider.h>

#include "acl/builtin.hpp"
#include "acl/opener_scope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessfold::acl;
  static const Authority authority = make_authority([](std::string_view) {});
  static const Scope* scope = authority.global_scope("opener");
  static const Scope empty;
  FuzzedDataProvider input(data, size);
  const bool with_program = input.ConsumeBool();
  const std::string program = input.ConsumeRandomLengthString(64);
  const std::string url = input.ConsumeRemainingBytesAsString();
  std::optional<std::string_view> named;
  if (with_program) named = program;
  const auto allowed = check_open_url(scope != nullptr ? *scope : empty, url, named);
  // Only the four granted kinds of address are ever opened.
  if (allowed && !(url.starts_with("http://") || url.starts_with("https://") ||
                   url.starts_with("mailto:") || url.starts_with("tel:"))) {
    __builtin_trap();
  }
  return 0;
}
