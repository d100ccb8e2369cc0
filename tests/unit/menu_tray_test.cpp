// The tray plugin's shared half against a tray that only remembers what it was told.
#include <gtest/gtest.h>

#include "shell/plugins/menu.hpp"
#include "shell/plugins/tray.hpp"
#include "tests/unit/menu_fakes.hpp"
#include "tests/unit/plugins_call.hpp"

namespace casement::testing {
namespace {

using nlohmann::json;

// Both plugins are built on the same resource table, so a menu made through `menu_call` has a
// resource id that the tray plugin can look up when a page passes it as `[rid, kind]`. The tests
// send commands through the plugins and then read what `tray_platform` recorded. The table and the
// fake platforms are declared before the plugins because they are passed to them: members are
// built in this order and destroyed in reverse, so the plugins go first.
class TrayPluginTest : public ::testing::Test {
 protected:
  // Goes through `call`, which expects the plugin to accept the command and to answer exactly once
  // before it returns. A command the plugin does not know therefore cannot be tested with this
  // helper.
  Answer tray_call(std::string_view command, json args) {
    return call(*tray, runtime, command, InvokePayload(std::move(args)));
  }
  Answer menu_call(std::string_view command, json args) {
    return call(*menus, runtime, command, InvokePayload(std::move(args)));
  }
  // Makes an icon that is expected to succeed and returns its resource id, the first element of
  // the `[rid, id]` answer. A refusal is recorded as a test failure and gives 0, so a bare call to
  // this helper is already a check. Without a handler the command gets null, and the icon has no
  // channel.
  ResourceId make_tray(json options, json handler = nullptr) {
    const Answer answer =
        tray_call("new", {{"options", std::move(options)}, {"handler", std::move(handler)}});
    EXPECT_TRUE(answer.ok) << answer;
    return answer.ok ? answer.value[0].get<ResourceId>() : 0;
  }

  RecordingRuntime runtime;
  ResourceTable resources;
  FakeMenuPlatform menu_platform;
  FakeTrayPlatform tray_platform;
  std::unique_ptr<Plugin> menus = make_menu_plugin(resources, menu_platform, {"Tessfold", "0.1.0"});
  std::unique_ptr<Plugin> tray = make_tray_plugin(resources, tray_platform, "com.tessfold.app");
};

// Each option is given a value that can be told apart in the recorded `TrayOptions`, so one that
// is dropped or put in the wrong field shows up. The application id is not among the page's
// options; it comes from the string given to `make_tray_plugin`.
TEST_F(TrayPluginTest, NewHandsEveryOptionToTheDesktop) {
  const Answer menu = menu_call("new", {{"kind", "Menu"}});
  ASSERT_TRUE(menu.ok);
  // The inner list `{menu.value[0], "Menu"}` becomes a JSON array, since its elements are not key
  // and value pairs. The pixel data has to fit the size: 2 x 2 pixels of 4 bytes are the 16 bytes
  // given.
  const Answer made =
      tray_call("new", {{"options",
                         {{"id", "main"},
                          {"menu", {menu.value[0], "Menu"}},
                          {"icon", {{"rgba", Bytes(16, 1)}, {"width", 2}, {"height", 2}}},
                          {"tooltip", "tip"},
                          {"title", "Title"},
                          {"tempDirPath", "/tmp/icons"},
                          {"iconAsTemplate", true},
                          {"menuOnLeftClick", false}}}});
  ASSERT_TRUE(made.ok) << made;
  EXPECT_EQ(made.value[1], "main");
  const TrayOptions& options = tray_platform.last->options;
  EXPECT_EQ(options.application_id, "com.tessfold.app");
  EXPECT_EQ(options.id, "main");
  // Compares pointers: the desktop must get the very native menu that the table's entry holds, not
  // an equal one.
  EXPECT_EQ(options.menu, resources.get<MenuEntry>(menu.value[0])->native_ptr());
  ASSERT_TRUE(options.icon);
  EXPECT_EQ(options.icon->width, 2U);
  EXPECT_EQ(options.tooltip, "tip");
  EXPECT_EQ(options.title, "Title");
  EXPECT_EQ(options.temp_dir_path, "/tmp/icons");
  EXPECT_TRUE(options.icon_as_template);
  EXPECT_FALSE(options.menu_on_left_click);
}

// Covers the whole life of an id: made up when the page gives none, refused while an icon holds
// it, and free again once that icon is gone by either route.
TEST_F(TrayPluginTest, IdsAreUniqueAmongLiveIcons) {
  // Leaving out `options` and passing null both mean defaults, and each icon still gets an id of
  // its own.
  const Answer first = tray_call("new", json::object());
  const Answer second = tray_call("new", {{"options", nullptr}});
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NE(first.value[1], second.value[1]);

  const ResourceId rid = make_tray({{"id", "dup"}});
  EXPECT_EQ(tray_call("new", {{"options", {{"id", "dup"}}}}),
            error("a tray icon with the id \"dup\" already exists"));
  // Looking up an id answers just the resource id, and null when nothing has it. Removing an id
  // that nothing has is an error instead.
  EXPECT_EQ(tray_call("get_by_id", {{"id", "dup"}}), ok(rid));
  EXPECT_EQ(tray_call("remove_by_id", {{"id", "dup"}}), ok(nullptr));
  EXPECT_EQ(tray_call("get_by_id", {{"id", "dup"}}), ok(nullptr));
  EXPECT_EQ(tray_call("remove_by_id", {{"id", "dup"}}), error("no tray icon has the id \"dup\""));
  // Once gone, its id can be used again; closing it by resource id frees the id too.
  const ResourceId again = make_tray({{"id", "dup"}});
  // This closes the icon in the table without going through the tray plugin, so the id lookup has
  // to notice a removal it was not told about.
  ASSERT_TRUE(resources.close(again));
  EXPECT_EQ(tray_call("get_by_id", {{"id", "dup"}}), ok(nullptr));
  make_tray({{"id", "dup"}});
}

TEST_F(TrayPluginTest, RemovingTakesTheIconAwayAndEndsItsChannel) {
  // The 5 in the channel reference is the callback id that both expected scripts must carry.
  make_tray({{"id", "gone"}}, "__CHANNEL__:5");
  ASSERT_EQ(tray_platform.alive, 1);
  tray_platform.last->event({{"type", "Click"}, {"id", "gone"}});
  EXPECT_EQ(tray_call("remove_by_id", {{"id", "gone"}}), ok(nullptr));
  EXPECT_EQ(tray_platform.alive, 0);
  // The order and the indexes matter: the click is message 0 and the end marker takes the next
  // index, 1. The keys appear sorted because nlohmann's default object type orders them, so `id`
  // comes before `type` although the event was written the other way round.
  EXPECT_EQ(
      runtime.scripts,
      (std::vector<std::string>{
          R"(main window.__CASEMENT_BRIDGE__.runCallback(5, {"index":0,"message":{"id":"gone","type":"Click"}}))",
          R"(main window.__CASEMENT_BRIDGE__.runCallback(5, {"end":true,"index":1}))"}));
}

TEST_F(TrayPluginTest, SettersReachTheDesktop) {
  const ResourceId rid = make_tray(json::object());
  const Answer submenu = menu_call("new", {{"kind", "Submenu"}, {"options", {{"text", "S"}}}});
  // This reference stays usable because the test neither removes the icon nor makes another one.
  FakeTray& native = *tray_platform.last;
  EXPECT_EQ(tray_call("set_tooltip", {{"rid", rid}, {"tooltip", "t"}}), ok(nullptr));
  EXPECT_EQ(native.options.tooltip, "t");
  // Null clears the title, leaving the optional empty rather than holding an empty string.
  EXPECT_EQ(tray_call("set_title", {{"rid", rid}, {"title", nullptr}}), ok(nullptr));
  EXPECT_FALSE(native.options.title);
  EXPECT_EQ(tray_call("set_visible", {{"rid", rid}, {"visible", false}}), ok(nullptr));
  EXPECT_FALSE(native.visible);
  EXPECT_EQ(tray_call("set_icon_as_template", {{"rid", rid}, {"asTemplate", true}}), ok(nullptr));
  EXPECT_TRUE(native.options.icon_as_template);
  EXPECT_EQ(tray_call("set_show_menu_on_left_click", {{"rid", rid}, {"onLeft", false}}),
            ok(nullptr));
  EXPECT_FALSE(native.options.menu_on_left_click);
  EXPECT_EQ(tray_call("set_temp_dir_path", {{"rid", rid}, {"path", "/var/tmp"}}), ok(nullptr));
  EXPECT_EQ(native.options.temp_dir_path, "/var/tmp");
  // A setter can fail too, and its error text reaches the page as the answer.
  EXPECT_EQ(tray_call("set_temp_dir_path", {{"rid", rid}, {"path", ""}}), error("no such folder"));
  EXPECT_EQ(tray_call("set_icon", {{"rid", rid},
                                   {"icon", {{"rgba", Bytes(4, 2)}, {"width", 1}, {"height", 1}}}}),
            ok(nullptr));
  EXPECT_EQ(native.options.icon->rgba, Bytes(4, 2));
  EXPECT_EQ(tray_call("set_menu", {{"rid", rid}, {"menu", {submenu.value[0], "Submenu"}}}),
            ok(nullptr));
  EXPECT_EQ(native.options.menu, resources.get<MenuEntry>(submenu.value[0])->native_ptr());
  // The icon keeps its menu even after the page let go of the menu's id.
  ASSERT_TRUE(resources.close(submenu.value[0]));
  EXPECT_NE(native.options.menu, nullptr);
  // Null takes the menu off the icon, so the native pointer becomes null.
  EXPECT_EQ(tray_call("set_menu", {{"rid", rid}, {"menu", nullptr}}), ok(nullptr));
  EXPECT_EQ(native.options.menu, nullptr);
}

// A failed `new` must undo all it began. The table has to be empty afterwards, and making an icon
// with the same id "a" must succeed once the refusal is lifted, which it could not if the id were
// still taken.
TEST_F(TrayPluginTest, ADesktopRefusalLeavesNothingBehind) {
  tray_platform.refuse = "cannot make the folder /x for tray icons: Permission denied";
  EXPECT_EQ(tray_call("new", {{"options", {{"id", "a"}}}, {"handler", "__CHANNEL__:3"}}),
            error("cannot make the folder /x for tray icons: Permission denied"));
  EXPECT_EQ(resources.size(), 0U);
  tray_platform.refuse.reset();
  make_tray({{"id", "a"}});
}

// Each case is a command, its arguments and the start of the expected error. Only the start is
// compared, so the `icon` cases can stop before the detail of why the image was not loaded.
TEST_F(TrayPluginTest, BadInputGetsItsOwnText) {
  const ResourceId rid = make_tray(json::object());
  // A live resource of the wrong kind. It serves both as a menu that is not a menu and as a tray
  // id that is not a tray, which is different from an id that does not exist, such as 99 below.
  const Answer item = menu_call("new", {{"kind", "MenuItem"}, {"options", {{"text", "I"}}}});
  const ResourceId item_rid = item.value[0];
  // Errors about the menu follow this prefix directly, while those for `id`, `icon` and
  // `iconAsTemplate` name the field first.
  const std::string no_menu = "invalid args `options` for command `new`: ";
  const std::vector<std::tuple<const char*, json, std::string>> cases = {
      {"new",
       {{"options", 4}},
       "invalid args `options` for command `new`: invalid type: integer `4`, expected options (a "
       "map)"},
      {"new",
       {{"options", {{"id", 4}}}},
       "invalid args `options` for command `new`: field `id`: invalid type: integer `4`, expected "
       "a string"},
      {"new",
       {{"options", {{"iconAsTemplate", "yes"}}}},
       "invalid args `options` for command `new`: field `iconAsTemplate`: invalid type: string "
       "\"yes\", expected a boolean"},
      {"new",
       {{"options", {{"menu", {item_rid, "MenuItem"}}}}},
       no_menu + "a `MenuItem` is not a menu; expected a `Menu` or `Submenu`"},
      {"new",
       {{"options", {{"menu", 7}}}},
       no_menu + "invalid type: integer `7`, expected a menu ([rid, kind])"},
      {"new",
       {{"options", {{"icon", "/nonexistent/icon.png"}}}},
       "invalid args `options` for command `new`: field `icon`: "},
      {"new",
       {{"handler", "channel"}},
       "invalid args `handler` for command `new`: invalid value: string \"channel\""},
      {"get_by_id",
       {{"id", 1}},
       "invalid args `id` for command `get_by_id`: invalid type: integer `1`, expected a string"},
      {"remove_by_id", json::object(),
       "invalid args `id` for command `remove_by_id`: command remove_by_id missing required key "
       "id"},
      {"set_title",
       {{"rid", item_rid}, {"title", "x"}},
       "no tray icon has the resource id " + std::to_string(item_rid)},
      {"set_title",
       {{"rid", rid}, {"title", 1}},
       "invalid args `title` for command `set_title`: invalid type: integer `1`, expected a "
       "string"},
      {"set_visible",
       {{"rid", rid}},
       "invalid args `visible` for command `set_visible`: command set_visible missing required key "
       "visible"},
      {"set_menu",
       {{"rid", rid}, {"menu", {99, "Menu"}}},
       "invalid args `menu` for command `set_menu`: no menu or menu item has the resource id 99"},
      {"set_icon",
       {{"rid", rid}, {"icon", "relative.png"}},
       "invalid args `icon` for command `set_icon`: "},
      {"set_icon_as_template",
       {{"rid", rid}, {"asTemplate", nullptr}},
       "invalid args `asTemplate` for command `set_icon_as_template`: invalid type: null, expected "
       "a boolean"},
  };
  for (const auto& [command, args, expected] : cases) {
    const Answer answer = tray_call(command, args);
    // Stops here on an unexpected success, because its value need not be a string and
    // `get<std::string>()` would then throw.
    ASSERT_FALSE(answer.ok) << command << " " << args.dump() << " answered " << answer;
    EXPECT_TRUE(answer.value.get<std::string>().starts_with(expected))
        << command << " " << args.dump() << "\n got: " << answer.value << "\nwant: " << expected;
  }
  // Only the icon made at the top is left, so none of the refused `new` commands left one on the
  // desktop.
  EXPECT_EQ(tray_platform.alive, 1);
}

// Calls `handle` directly, since `call` would report a failure for a declined command. Declining
// means returning false and never using the responder, which would otherwise fail the test.
TEST_F(TrayPluginTest, UnknownCommandsAreLeftToTheDispatcher) {
  const CommandCall unknown{"set_badge", InvokePayload(json::object()),
                            "main",      "main",
                            runtime,     [](InvokeResponse) { FAIL() << "answered"; }};
  EXPECT_FALSE(tray->handle(unknown));
}

}  // namespace
}  // namespace casement::testing
