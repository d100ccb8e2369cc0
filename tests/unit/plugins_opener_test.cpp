// How many paths one reveal takes. Relative paths are refused by the desktop at once, before
// anything is shown, so the text says whether a call got past the bound to the desktop.
#include <gtest/gtest.h>

#include "shell/plugins/opener.hpp"
#include "tests/unit/plugins_call.hpp"

namespace casement {
namespace {

using testing::error;

TEST(OpenerReveal, RepeatedPathsCollapseBeforeTheBoundOnPathsIsChecked) {
  testing::NoWindowsRuntime runtime;
  const auto plugin = make_opener_plugin(LinkClickHandling::off);
  const auto reveal = [&](const nlohmann::json& paths) {
    return testing::call(*plugin, runtime, "reveal_item_in_dir",
                         InvokePayload(nlohmann::json{{"paths", paths}}));
  };
  const auto distinct = [](std::size_t count) {
    nlohmann::json paths = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i) paths.push_back("r" + std::to_string(i));
    return paths;
  };
  nlohmann::json repeated = distinct(max_revealed_paths);
  const nlohmann::json first = repeated;
  for (int i = 0; i < 5; ++i) repeated.insert(repeated.end(), first.begin(), first.end());
  const std::string at_desktop = "path is not absolute: r0";
  const std::string refused =
      "invalid args `paths` for command `reveal_item_in_dir`: too many paths: 101 (at most 100 in "
      "one call), once repeated paths are collapsed";
  EXPECT_EQ(reveal(nlohmann::json(1000, "r0")), error(at_desktop));
  EXPECT_EQ(reveal(distinct(max_revealed_paths)), error(at_desktop));
  EXPECT_EQ(reveal(repeated), error(at_desktop));
  EXPECT_EQ(reveal(distinct(max_revealed_paths + 1)), error(refused));
  nlohmann::json one_more = repeated;
  one_more.push_back("r100");
  EXPECT_EQ(reveal(one_more), error(refused));
  // The order of first appearance is kept: the first path is the one the desktop names.
  EXPECT_EQ(reveal({"r7", "r0", "r7"}), error("path is not absolute: r7"));
}

}  // namespace
}  // namespace casement
