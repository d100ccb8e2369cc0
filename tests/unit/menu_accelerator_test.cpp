// Accelerator texts as pages write them, read into a key and modifiers.
#include <gtest/gtest.h>

#include "shell/plugins/menu.hpp"

namespace casement {
namespace {

// `modifiers` is the expected set of flags joined with "or", 0 for a bare key. `key` is the name
// after translation, not the one in the text.
struct Good {
  const char* text;
  unsigned modifiers;
  const char* key;
};

// Letters come out in lower case, "KeyS" and "Digit1" lose their prefix, and signs get names. In
// "Ctrl++" the first plus separates and the second is the key.
TEST(MenuAccelerator, ReadsModifiersAndKeys) {
  constexpr unsigned ctrl = Accelerator::control;
  constexpr unsigned shift = Accelerator::shift;
  constexpr unsigned alt = Accelerator::alt;
  constexpr unsigned super = Accelerator::super;
  const Good cases[] = {
      {"Ctrl+Q", ctrl, "q"},
      {"CmdOrCtrl+Shift+n", ctrl | shift, "n"},
      {"CommandOrControl+KeyS", ctrl, "s"},
      {"alt+F4", alt, "F4"},
      {"Option+F24", alt, "F24"},
      {"Super+Digit1", super, "1"},
      {"Cmd+Space", super, "space"},
      {"Shift+Delete", shift, "Delete"},
      {"Ctrl+PageUp", ctrl, "Page_Up"},
      {"Ctrl+ArrowLeft", ctrl, "Left"},
      {"Ctrl+Plus", ctrl, "plus"},
      {"Ctrl++", ctrl, "plus"},
      {"Ctrl+-", ctrl, "minus"},
      {"Ctrl+,", ctrl, "comma"},
      {"Ctrl+Enter", ctrl, "Return"},
      {"Escape", 0, "Escape"},
      {"F5", 0, "F5"},
      {"7", 0, "7"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_accelerator(c.text);
    // Ends the test on a refusal, because `*parsed` below needs a value.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, (Accelerator{c.modifiers, c.key})) << c.text;
  }
}

// The whole message is compared. Function keys run from F1 to F24, so F0 and F25 are unknown keys.
// A text whose last part is a modifier has no key, and "Ctrl++Q" has an empty modifier between its
// two pluses.
TEST(MenuAccelerator, SaysWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid accelerator ``: no key"},
      {"Ctrl+", "invalid accelerator `Ctrl+`: no key"},
      {"Ctrl+Shift", "invalid accelerator `Ctrl+Shift`: no key"},
      {"Ctrl+Nope", "invalid accelerator `Ctrl+Nope`: unknown key `Nope`"},
      {"Hyper+A", "invalid accelerator `Hyper+A`: unknown modifier `Hyper`"},
      {"A+B", "invalid accelerator `A+B`: unknown modifier `A`"},
      {"Ctrl+F25", "invalid accelerator `Ctrl+F25`: unknown key `F25`"},
      {"Ctrl+F0", "invalid accelerator `Ctrl+F0`: unknown key `F0`"},
      {"Ctrl++Q", "invalid accelerator `Ctrl++Q`: unknown modifier ``"},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error);
  }
}

}  // namespace
}  // namespace casement
