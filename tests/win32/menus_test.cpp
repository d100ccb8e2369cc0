// Native menus and tray icons under Wine: the menu bar read back as the system holds it, item
// clicks as the system delivers them, changes reaching a bar already shown, a popup, and a
// tray icon's events and menu from the shell's callback messages.
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/platform/menu_platform.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/window.hpp"

namespace casement {
namespace {

using win32::Win32Window;

struct Item {
  std::string text;
  UINT state = 0;
  bool submenu = false;
  bool bitmap = false;
  bool separator = false;
};

std::vector<Item> items_of(HMENU menu) {
  std::vector<Item> items;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING | MIIM_STATE | MIIM_SUBMENU | MIIM_BITMAP | MIIM_FTYPE;
    info.dwTypeData = text;
    info.cch = 255;
    EXPECT_TRUE(GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info));
    items.push_back({win32::to_utf8(text), info.fState & (MFS_DISABLED | MFS_CHECKED),
                     info.hSubMenu != nullptr, info.hbmpItem != nullptr,
                     (info.fType & MFT_SEPARATOR) != 0});
  }
  return items;
}

UINT command_id(HMENU menu, int position) {
  return GetMenuItemID(menu, position);
}

void pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

class Menus : public ::testing::Test {
 protected:
  void SetUp() override {
    tessfold::config::WindowDefinition definition;
    definition.label = "main";
    definition.title = "menus";
    auto made = Win32Window::create(definition, IconRef{}, [](Win32Window&) {});
    ASSERT_TRUE(made) << made.error();
    window = std::move(*made);
  }

  std::shared_ptr<NativeMenuNode> node(MenuNodeKind kind, std::string text,
                                       std::vector<std::string>* clicks = nullptr) {
    MenuNodeSpec spec;
    spec.kind = kind;
    spec.text = text;
    return menus.create(spec, [clicks, text] {
      if (clicks != nullptr) clicks->push_back(text);
    });
  }

  MenuPlatform& menus = menu_platform();
  std::unique_ptr<Win32Window> window;
};

TEST_F(Menus, TheBarShowsTheTreeAndClicksReachTheItems) {
  std::vector<std::string> clicks;
  auto bar = node(MenuNodeKind::menu, "");
  auto file = node(MenuNodeKind::submenu, "&File");
  auto save = node(MenuNodeKind::item, "Save", &clicks);
  auto wrap = node(MenuNodeKind::check, "Wrap", &clicks);
  auto gone = node(MenuNodeKind::item, "Gone", &clicks);
  MenuNodeSpec separator_spec;
  separator_spec.kind = MenuNodeKind::predefined;
  separator_spec.predefined = PredefinedKind::separator;
  auto separator = menus.create(separator_spec, {});
  MenuNodeSpec hidden_spec = separator_spec;
  hidden_spec.predefined = PredefinedKind::services;
  auto hidden = menus.create(hidden_spec, {});
  auto icon = node(MenuNodeKind::icon, "Print", &clicks);
  save->set_accelerator(Accelerator{Accelerator::control | Accelerator::shift, "s"});
  gone->set_enabled(false);
  icon->set_icon(IconImage{Bytes(16 * 16 * 4, 0x80), 16, 16});
  file->insert(save, 0);
  file->insert(separator, 1);
  file->insert(wrap, 2);
  file->insert(gone, 3);
  file->insert(hidden, 4);
  file->insert(icon, 5);
  bar->insert(file, 0);
  ASSERT_TRUE(menus.set_window_menu(*window, bar));

  HMENU shown = GetMenu(window->hwnd());
  ASSERT_NE(shown, nullptr);
  const auto top = items_of(shown);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].text, "&File");
  EXPECT_TRUE(top[0].submenu);
  HMENU file_menu = GetSubMenu(shown, 0);
  const auto entries = items_of(file_menu);
  ASSERT_EQ(entries.size(), 5u) << "Services has no meaning on Windows and is not shown";
  EXPECT_EQ(entries[0].text, "Save\tCtrl+Shift+S");
  EXPECT_TRUE(entries[1].separator);
  EXPECT_EQ(entries[2].text, "Wrap");
  EXPECT_EQ(entries[2].state, 0u);
  EXPECT_EQ(entries[3].state, static_cast<UINT>(MFS_DISABLED));
  EXPECT_TRUE(entries[4].bitmap);

  // A click as the system delivers it: the item's handler runs; a check item toggles first.
  SendMessageW(window->hwnd(), WM_COMMAND, MAKEWPARAM(command_id(file_menu, 0), 0), 0);
  SendMessageW(window->hwnd(), WM_COMMAND, MAKEWPARAM(command_id(file_menu, 2), 0), 0);
  EXPECT_EQ(clicks, (std::vector<std::string>{"Save", "Wrap"}));
  EXPECT_TRUE(wrap->is_checked());
  file_menu = GetSubMenu(GetMenu(window->hwnd()), 0);
  EXPECT_EQ(items_of(file_menu)[2].state, static_cast<UINT>(MFS_CHECKED));

  // A change reaches the bar already shown.
  save->set_text("Save all");
  gone->set_enabled(true);
  file->remove(1);
  file_menu = GetSubMenu(GetMenu(window->hwnd()), 0);
  const auto changed = items_of(file_menu);
  ASSERT_EQ(changed.size(), 4u);
  EXPECT_EQ(changed[0].text, "Save all\tCtrl+Shift+S");
  EXPECT_EQ(changed[2].state, 0u);
}

TEST_F(Menus, APopupOpensAfterTheCallAndShowsItsItems) {
  auto menu = node(MenuNodeKind::menu, "");
  menu->insert(node(MenuNodeKind::item, "One"), 0);
  menu->insert(node(MenuNodeKind::item, "Two"), 1);
  // The system tells the owner which menu it opens; the case reads it there and closes it.
  static std::vector<Item> opened;
  opened.clear();
  ASSERT_TRUE(SetWindowSubclass(
      window->hwnd(),
      [](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) -> LRESULT {
        if (message == WM_INITMENUPOPUP) {
          opened = items_of(reinterpret_cast<HMENU>(wparam));
          PostMessageW(hwnd, WM_CANCELMODE, 0, 0);
          EndMenu();
        }
        return DefSubclassProc(hwnd, message, wparam, lparam);
      },
      1, 0));
  ASSERT_TRUE(menus.popup(menu, *window, PopupPosition{20, 20, false}));
  EXPECT_TRUE(opened.empty()) << "the popup opens from the message loop, after the call";
  pump();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].text, "One");
  EXPECT_EQ(opened[1].text, "Two");
}

// The backend's own bound: handed a chain of submenus far deeper than any the shared code lets
// through, it builds the bar without recursing down the whole chain, which at one level of
// recursion a level would take more stack than the thread has. (Wine itself refuses menus
// nested more than 30 deep, so how deep the bar goes cannot be read back here.)
TEST_F(Menus, AChainFarDeeperThanTheBoundIsShownWithoutRecursingDownIt) {
  std::vector<std::shared_ptr<NativeMenuNode>> chain = {node(MenuNodeKind::menu, "")};
  for (std::size_t level = 1; level <= 20000; ++level) {
    chain.push_back(node(MenuNodeKind::submenu, "level " + std::to_string(level)));
    chain[level - 1]->insert(chain[level], 0);
  }
  ASSERT_TRUE(menus.set_window_menu(*window, chain.front()));
  const auto top = items_of(GetMenu(window->hwnd()));
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].text, "level 1");
  EXPECT_TRUE(top[0].submenu);
  // The chain is let go from the top, so each node goes alone rather than taking the rest of
  // the chain with it, one level of recursion a node.
  ASSERT_TRUE(menus.set_window_menu(*window, node(MenuNodeKind::menu, "")));
  for (auto& link : chain) link.reset();
}

// The tray icon's window hears the shell's callback messages; the case sends them as the shell
// does and reads what reaches the page's channel.
TEST_F(Menus, TrayIconEventsAndMenuReachThePage) {
  std::vector<nlohmann::json> events;
  std::vector<std::string> clicks;
  auto menu = node(MenuNodeKind::menu, "");
  menu->insert(node(MenuNodeKind::item, "Open", &clicks), 0);
  TrayOptions options;
  options.id = "main-tray";
  options.icon = IconImage{Bytes(32 * 32 * 4, 0xff), 32, 32};
  options.tooltip = "Tessfold";
  options.menu = menu;
  options.menu_on_left_click = false;
  auto tray = tray_platform().create(options,
                                     [&](const nlohmann::json& event) { events.push_back(event); });
  ASSERT_TRUE(tray) << tray.error();
  HWND icon_window = FindWindowW(L"CasementTrayIcon", nullptr);
  ASSERT_NE(icon_window, nullptr);
  const auto shell_says = [&](UINT what) {
    SendMessageW(icon_window, WM_APP + 0x54, 0, MAKELPARAM(what, 1));
  };

  shell_says(WM_LBUTTONDOWN);
  shell_says(WM_LBUTTONUP);
  shell_says(WM_LBUTTONDBLCLK);
  shell_says(WM_MOUSEMOVE);
  shell_says(WM_MOUSEMOVE);
  ASSERT_EQ(events.size(), 6u);
  const std::vector<std::string> types = {"Click", "Click", "DoubleClick", "Enter", "Move", "Move"};
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(events[i]["type"], types[i]) << events[i].dump();
    EXPECT_EQ(events[i]["id"], "main-tray");
    EXPECT_TRUE(events[i]["position"].contains("x") && events[i]["rect"].contains("size"))
        << events[i].dump();
  }
  EXPECT_EQ(events[0]["button"], "Left");
  EXPECT_EQ(events[0]["buttonState"], "Down");
  EXPECT_EQ(events[1]["buttonState"], "Up");
  // The pointer is not over the icon (the case never moved it there): the icon says it left.
  const DWORD until = GetTickCount() + 3000;
  while (events.size() < 7 && GetTickCount() < until) {
    pump();
    Sleep(20);
  }
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[6]["type"], "Leave");

  // The menu opens on the shell's context-menu message (the left button was not asked to).
  static std::vector<Item> opened;
  opened.clear();
  ASSERT_TRUE(SetWindowSubclass(
      icon_window,
      [](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) -> LRESULT {
        if (message == WM_INITMENUPOPUP) {
          opened = items_of(reinterpret_cast<HMENU>(wparam));
          EndMenu();
        }
        return DefSubclassProc(hwnd, message, wparam, lparam);
      },
      1, 0));
  shell_says(WM_CONTEXTMENU);
  shell_says(WM_RBUTTONUP);
  ASSERT_GE(opened.size(), 1u);
  EXPECT_EQ(opened[0].text, "Open");

  (*tray)->set_tooltip("Tessfold, busy");
  (*tray)->set_visible(false);
  EXPECT_TRUE((*tray)->set_icon(std::nullopt));
  // Explorer made again: the icon goes back in, and nothing breaks.
  SendMessageW(icon_window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  tray->reset();
  EXPECT_FALSE(IsWindow(icon_window)) << "the icon's window goes with it";
}

}  // namespace
}  // namespace casement
