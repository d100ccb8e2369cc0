// The window's scale and theme changes as Windows announces them, heard as the page would hear
// them. Both messages are sent by the system, so the cases send them as it does.
#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/events.hpp"
#include "shell/win32/window.hpp"

namespace casement {
namespace {

using win32::Win32Window;

constexpr wchar_t personalize[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Gives nothing when the value is missing, is not a DWORD or cannot be read, so a prefix that
// never had the setting can be told apart from one set to 0.
std::optional<DWORD> apps_use_light_theme() {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr,
                   &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

// An empty optional deletes the value, which puts back a registry that had none. ASSERT_EQ returns
// only from this helper: the caller goes on, with the failure recorded.
void set_apps_use_light_theme(std::optional<DWORD> value) {
  if (!value) {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme");
    return;
  }
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, personalize, L"AppsUseLightTheme", REG_DWORD,
                            &*value, sizeof *value),
            ERROR_SUCCESS);
}

class WindowEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from the light theme before the window exists, so that the first 0 written by the
    // theme test is a real change.
    set_apps_use_light_theme(1);
    tessfold::config::WindowDefinition definition;
    definition.label = "main";
    definition.title = "events";
    definition.width = 800;
    definition.height = 600;
    auto made = Win32Window::create(definition, IconRef{}, [](Win32Window&) {});
    ASSERT_TRUE(made) << made.error();
    window = std::move(*made);
    window->report_events(
        win32::WindowEvents{[this](std::string_view event, const nlohmann::json& payload) {
                              heard.emplace_back(std::string(event), payload);
                            },
                            {}});
  }

  // Googletest runs this even when an assertion in SetUp failed, so the user's own setting comes
  // back in that case too.
  void TearDown() override { set_apps_use_light_theme(saved_theme); }

  std::vector<nlohmann::json> payloads_of(std::string_view event) const {
    std::vector<nlohmann::json> found;
    for (const auto& [name, payload] : heard) {
      if (name == event) found.push_back(payload);
    }
    return found;
  }

  // Initialized while the fixture is constructed, before SetUp overwrites the setting; reading it
  // any later would save the test's own value.
  std::optional<DWORD> saved_theme = apps_use_light_theme();
  std::unique_ptr<Win32Window> window;
  std::vector<std::pair<std::string, nlohmann::json>> heard;
};

TEST_F(WindowEvents, AScaleChangeTakesTheSuggestedFrameAndReportsTheNewScale) {
  // Moved to a monitor at 150 %: Windows suggests a frame that keeps the logical size.
  RECT suggested{120, 90, 120 + 1230, 90 + 940};
  // SendMessageW returns only after the window procedure has run, so the frame and the reported
  // events can be checked at once, without a message loop. A DPI of 144 over the base of 96 gives
  // the expected scale of 1.5.
  SendMessageW(window->hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144),
               reinterpret_cast<LPARAM>(&suggested));

  RECT frame{};
  GetWindowRect(window->hwnd(), &frame);
  EXPECT_EQ(frame.left, suggested.left);
  EXPECT_EQ(frame.top, suggested.top);
  EXPECT_EQ(frame.right, suggested.right);
  EXPECT_EQ(frame.bottom, suggested.bottom);

  RECT client{};
  // The client size is read back rather than written as constants, because the width of the
  // borders depends on the system.
  GetClientRect(window->hwnd(), &client);
  const auto changes = payloads_of(window_event::scale_change);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0],
            (nlohmann::json{{"scaleFactor", 1.5},
                            {"size", {{"width", client.right}, {"height", client.bottom}}}}));
  // The new size is also a resize, reported once.
  const auto resizes = payloads_of(window_event::resize);
  ASSERT_FALSE(resizes.empty());
  // Earlier resizes may be in the list, as heard is not cleared after the window is made; only the
  // last one has to match.
  EXPECT_EQ(resizes.back(), (nlohmann::json{{"width", client.right}, {"height", client.bottom}}));

  // Back at 100 %.
  RECT back{120, 90, 120 + 820, 90 + 627};
  SendMessageW(window->hwnd(), WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&back));
  const auto after = payloads_of(window_event::scale_change);
  // Events accumulate across both messages, so the second scale change is at index 1, with 96 / 96
  // = 1.0.
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1]["scaleFactor"], 1.0);
}

TEST_F(WindowEvents, ThemeChangesFollowTheAppsSettingOnlyWhenItChanged) {
  struct Row {
    DWORD light;
    const wchar_t* area;  // the setting Windows names in the broadcast
    std::vector<nlohmann::json> expected;
  };
  // The rows share one window and depend on their order. Rows three and four write 1 but expect no
  // event, leaving dark as the last reported theme; the final row can report light only if neither
  // of them took in the change.
  const Row rows[] = {
      {0, L"ImmersiveColorSet", {"dark"}},
      {0, L"ImmersiveColorSet", {}},  // announced again, not changed
      {1, L"intl", {}},               // another setting: the theme is not read
      {1, nullptr, {}},
      {1, L"ImmersiveColorSet", {"light"}},
  };
  for (const Row& row : rows) {
    // Drops the events of the previous row, so each comparison covers a single broadcast.
    heard.clear();
    set_apps_use_light_theme(row.light);
    // A null area arrives as a zero lparam, so the window has to cope with a broadcast that names
    // no setting.
    SendMessageW(window->hwnd(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(row.area));
    EXPECT_EQ(payloads_of(window_event::theme_changed), row.expected)
        << "AppsUseLightTheme " << row.light << ", area " << (row.area ? "named" : "none");
  }
}

}  // namespace
}  // namespace casement
