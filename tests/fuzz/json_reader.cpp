// The fast reader of page JSON against nlohmann's reader: every text must give the same
// verdict and the same value, number kinds included, whether it is read in place or copied.
// The shell's writer against nlohmann's: the same text for every value read, and for the
// input itself as a string, bytes that are not UTF-8 included. The lone-surrogate rewriting both of them
// start with is checked on its own: it changes only hex digits, leaves no lone surrogate
// behind, and never changes the value of a text that nlohmann's reader takes as it is.
#include "shell/bridge/json_reader.hpp"
#include "shell/bridge/json_writer.hpp"
#include "tests/support/json_identity.hpp"

#include <cctype>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto reference = casement::read_json_reference(text);
  if (!casement::testing::same_json(casement::read_json(text), reference)) __builtin_trap();
  std::string roomy(text);
  roomy.reserve(text.size() + 64);
  if (!casement::testing::same_json(casement::read_json(roomy, roomy.capacity() - roomy.size()),
                                    reference)) {
    __builtin_trap();
  }
  const auto written_as_before = [](const nlohmann::json& value) {
    return casement::json_text(value) ==
           value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  if (!reference.is_discarded() && !written_as_before(reference)) __builtin_trap();
  if (!written_as_before(nlohmann::json(std::string(text)))) __builtin_trap();
  const auto rewritten = casement::replace_lone_surrogates(text);
  if (!rewritten) return 0;
  if (rewritten->size() != text.size() || casement::replace_lone_surrogates(*rewritten)) __builtin_trap();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto before = static_cast<unsigned char>(text[i]);
    const auto after = static_cast<unsigned char>((*rewritten)[i]);
    if (before != after && (!std::isxdigit(before) || !std::isxdigit(after))) __builtin_trap();
  }
  // A text nlohmann's reader takes as it is (it stops at a NUL, so a text may go on past its
  // value) reads the same after the rewriting.
  const auto as_is = nlohmann::json::parse(text, nullptr, false);
  if (!as_is.is_discarded() &&
      !casement::testing::same_json(as_is, nlohmann::json::parse(*rewritten, nullptr, false))) {
    __builtin_trap();
  }
  return 0;
}
