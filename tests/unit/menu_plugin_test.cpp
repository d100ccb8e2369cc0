// The menu plugin's shared half against a desktop that only remembers what it was told.
#include <gtest/gtest.h>

#include <functional>

#include "shell/plugins/image.hpp"
#include "shell/plugins/menu.hpp"
#include "tests/unit/menu_fakes.hpp"
#include "tests/unit/plugins_call.hpp"

namespace casement::testing {
namespace {

using nlohmann::json;

// Sends commands to the plugin as a page would and looks at the result from both sides: the
// answers and scripts the page gets, and the nodes the desktop holds. Each test gets its own
// table, platform and runtime, so ids and nodes are not shared between tests.
class MenuPluginTest : public ::testing::Test {
 protected:
  // The arguments are moved all the way into the payload, because some tests send trees too deep
  // to copy. The default web view "main" is the one messages() looks for.
  Answer run(std::string_view command, json args, std::string_view webview = "main") {
    return call(*plugin, runtime, command, InvokePayload(std::move(args)), webview);
  }
  // Makes a resource and hands on its id; a refusal fails the test.
  ResourceId make(json args) {
    // "new" answers a list with the resource id first and the item's own id second. After a
    // refusal 0 is returned, so the test goes on and fails again at the first use of that id.
    const Answer answer = run("new", std::move(args));
    EXPECT_TRUE(answer.ok) << answer;
    return answer.ok ? answer.value[0].get<ResourceId>() : 0;
  }
  // Goes through the same resource table as the plugin, so it gives null for an id that has been
  // closed. The cast holds because the fake platform makes all the native nodes here.
  std::shared_ptr<FakeNode> node(ResourceId rid) {
    auto entry = resources.get<MenuEntry>(rid);
    return entry ? std::static_pointer_cast<FakeNode>(entry->native_ptr()) : nullptr;
  }
  // A submenu with `height` levels of menus at and below it, made in one call. Its id is
  // `name`; below it each submenu holds the next, and the deepest is `<name>-bottom`.
  ResourceId tower(std::size_t height, const std::string& name) {
    // Built from the bottom up. For height 3 the first turn wraps the empty list in the deepest
    // submenu, the second wraps that one, and the options below add the top. With height 1 the
    // loop does not run, so there is no `<name>-bottom` to look up.
    json items = json::array();
    for (std::size_t level = height; level > 1; --level) {
      json submenu = {{"text", "level"}, {"items", std::move(items)}};
      // True in the first turn only, which makes the deepest submenu.
      if (level == height) submenu["id"] = name + "-bottom";
      items = json::array({std::move(submenu)});
    }
    json options = {{"text", name}, {"id", name}};
    options["items"] = std::move(items);
    return make({{"kind", "Submenu"}, {"options", std::move(options)}});
  }
  // The resource id of the item with `id` in the menu `menu`.
  ResourceId item_in(ResourceId menu, const std::string& id) {
    // Asks through "get", so a submenu made inside nested options receives a resource id that
    // later calls can name.
    const Answer found = run("get", {{"rid", menu}, {"id", id}});
    EXPECT_TRUE(found.ok && found.value.is_array()) << found;
    return found.ok && found.value.is_array() ? found.value[0].get<ResourceId>() : 0;
  }
  // The `[rid, kind]` pair by which a page names something that already exists, as opposed to an
  // options object, which makes something new.
  static json submenu_ref(ResourceId rid) { return json::array({rid, "Submenu"}); }

  // The scripts sent to the page for callback `id`, as the data each one carries.
  std::vector<json> messages(std::uint32_t id) {
    // Each matching script is a call whose last argument is the data, so cutting off the head and
    // the closing ")" leaves JSON.
    std::vector<json> out;
    // Starts with "main " because RecordingRuntime puts the web view's label in front; scripts for
    // another web view are left out.
    const std::string head =
        "main window.__CASEMENT_BRIDGE__.runCallback(" + std::to_string(id) + ", ";
    for (const auto& script : runtime.scripts) {
      if (script.starts_with(head))
        out.push_back(json::parse(script.substr(head.size(), script.size() - head.size() - 1)));
    }
    return out;
  }

  RecordingRuntime runtime;
  ResourceTable resources;
  FakeMenuPlatform platform;
  // Declared last so that it is destroyed first, while the table and platform it was given still
  // exist. The name and version are what the "About" item shows.
  std::unique_ptr<Plugin> plugin = make_menu_plugin(resources, platform, {"Tessfold", "0.1.0"});
};

// ---- making items ----

struct KindCase {
  // The fields after `args` are what the desktop node must start with, defaults included, so they
  // can hold values the page never sent.
  const char* name;
  json args;
  MenuNodeKind kind;
  std::string text;
  bool enabled;
  bool checked;
  std::optional<Accelerator> accelerator;
};

// Options left out take defaults: enabled, not checked, no accelerator. Predefined items bring
// their own label and shortcut, and a new text replaces only the label, so the renamed "Copy"
// keeps Ctrl+C. "About" builds its label from the application's name.
TEST_F(MenuPluginTest, EveryKindStartsWithWhatItsOptionsSay) {
  const Accelerator ctrl_q{Accelerator::control, "q"};
  const std::vector<KindCase> cases = {
      {"menu", {{"kind", "Menu"}}, MenuNodeKind::menu, "", true, false, std::nullopt},
      {"item",
       {{"kind", "MenuItem"},
        {"options", {{"text", "Open"}, {"enabled", false}, {"accelerator", "CmdOrCtrl+O"}}}},
       MenuNodeKind::item,
       "Open",
       false,
       false,
       Accelerator{Accelerator::control, "o"}},
      {"check",
       {{"kind", "Check"}, {"options", {{"text", "Wrap"}, {"checked", true}}}},
       MenuNodeKind::check,
       "Wrap",
       true,
       true,
       std::nullopt},
      {"icon",
       {{"kind", "Icon"}, {"options", {{"text", "Pic"}, {"nativeIcon", "Add"}}}},
       MenuNodeKind::icon,
       "Pic",
       true,
       false,
       std::nullopt},
      {"submenu",
       {{"kind", "Submenu"}, {"options", {{"text", "More"}}}},
       MenuNodeKind::submenu,
       "More",
       true,
       false,
       std::nullopt},
      {"quit",
       {{"kind", "Predefined"}, {"options", {{"item", "Quit"}}}},
       MenuNodeKind::predefined,
       "Quit",
       true,
       false,
       ctrl_q},
      {"renamed copy",
       {{"kind", "Predefined"}, {"options", {{"item", "Copy"}, {"text", "Copy it"}}}},
       MenuNodeKind::predefined,
       "Copy it",
       true,
       false,
       Accelerator{Accelerator::control, "c"}},
      {"about",
       {{"kind", "Predefined"}, {"options", {{"item", {{"About", nullptr}}}}}},
       MenuNodeKind::predefined,
       "About Tessfold",
       true,
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the row in failures, including one inside make().
    SCOPED_TRACE(c.name);
    const ResourceId rid = make(c.args);
    auto native = node(rid);
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->spec.kind, c.kind);
    EXPECT_EQ(native->spec.text, c.text);
    EXPECT_EQ(native->spec.enabled, c.enabled);
    EXPECT_EQ(native->spec.checked, c.checked);
    EXPECT_EQ(native->spec.accelerator, c.accelerator);
  }
}

// An id from the page comes back as it is. Without one, two items made in a row must differ both
// in their own id and in their resource id.
TEST_F(MenuPluginTest, NewAnswersTheIdAndMakesOneWhenThePageGivesNone) {
  const Answer named =
      run("new", {{"kind", "MenuItem"}, {"options", {{"id", "open"}, {"text", "Open"}}}});
  ASSERT_TRUE(named.ok) << named;
  EXPECT_EQ(named.value[1], "open");
  const Answer first = run("new", {{"kind", "MenuItem"}, {"options", {{"text", "A"}}}});
  const Answer second = run("new", {{"kind", "MenuItem"}, {"options", {{"text", "B"}}}});
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NE(first.value[1], second.value[1]);
  EXPECT_NE(first.value[0], second.value[0]);
}

// The page sends only comments and authors; the name and version come from what the fixture gave
// make_menu_plugin.
TEST_F(MenuPluginTest, AboutTakesThePagesMetadataAndFillsInTheApplication) {
  const ResourceId rid =
      make({{"kind", "Predefined"},
            {"options", {{"item", {{"About", {{"comments", "hi"}, {"authors", {"A", "B"}}}}}}}}});
  // The reference outlives the temporary pointer from node() because the open resource id keeps
  // the item, and with it the node, alive.
  const auto& about = node(rid)->spec.about;
  EXPECT_EQ(about.name, "Tessfold");
  EXPECT_EQ(about.version, "0.1.0");
  EXPECT_EQ(about.comments, "hi");
  EXPECT_EQ(about.authors, (std::vector<std::string>{"A", "B"}));
}

TEST_F(MenuPluginTest, IconsComeFromImagesPixelsOrEncodedBytes) {
  // Two by three pixels at four bytes each make 24 bytes, the size expected back from the icon
  // below.
  auto image = Image::from_rgba(Bytes(2 * 3 * 4, 7), 2, 3);
  ASSERT_TRUE(image);
  const ResourceId image_rid = resources.add(*image);
  // A plain number as `icon` is read as the resource id of an image, and the node gets its size
  // and pixels.
  const ResourceId from_rid =
      make({{"kind", "Icon"}, {"options", {{"text", "a"}, {"icon", image_rid}}}});
  ASSERT_TRUE(node(from_rid)->spec.icon);
  EXPECT_EQ(node(from_rid)->spec.icon->width, 2U);
  EXPECT_EQ(node(from_rid)->spec.icon->rgba, Bytes(24, 7));

  // Pixels can be given directly with their size; one by one needs exactly four bytes.
  const ResourceId from_rgba =
      make({{"kind", "Icon"},
            {"options",
             {{"text", "b"}, {"icon", {{"rgba", Bytes(4, 9)}, {"width", 1}, {"height", 1}}}}}});
  EXPECT_EQ(node(from_rgba)->spec.icon->rgba, Bytes(4, 9));

  // Null is a valid icon and takes the old one away, unlike the wrong values tried below.
  EXPECT_EQ(run("set_icon", {{"rid", from_rgba}, {"kind", "Icon"}, {"icon", nullptr}}),
            ok(nullptr));
  EXPECT_FALSE(node(from_rgba)->spec.icon);

  // A resource that is not an image, bytes that are not an image, pixels of the wrong size.
  for (const json& icon :
       {json(from_rid), json(Bytes{1, 2, 3}),
        json({{"rgba", Bytes(3, 0)}, {"width", 1}, {"height", 1}}), json(true), json({1, 300})}) {
    // Three bytes are one short for a single pixel, and 300 does not fit in a byte. Each reason is
    // worded differently, so only the shared beginning of the message is checked.
    const Answer answer = run("set_icon", {{"rid", from_rgba}, {"icon", icon}});
    EXPECT_FALSE(answer.ok) << icon.dump();
    EXPECT_TRUE(
        answer.value.get<std::string>().starts_with("invalid args `icon` for command `set_icon`: "))
        << answer;
  }
}

// ---- menus and their items ----

TEST_F(MenuPluginTest, NestedOptionsBecomeItemsOfTheKindTheirFieldsImply) {
  // The kind follows from the fields present: `checked` makes a Check, `icon` an Icon even when
  // null, `item` a Predefined and `items` a Submenu; with none of them it is a MenuItem.
  const ResourceId menu = make(
      {{"kind", "Menu"},
       {"options",
        {{"items",
          json::array({
              {{"id", "plain"}, {"text", "Plain"}},
              {{"id", "tick"}, {"text", "Tick"}, {"checked", true}},
              {{"id", "pic"}, {"text", "Pic"}, {"icon", nullptr}},
              {{"id", "sep"}, {"item", "Separator"}},
              {{"id", "more"}, {"text", "More"}, {"items", {{{"id", "deep"}, {"text", "Deep"}}}}},
          })}}}});
  const Answer items = run("items", {{"rid", menu}, {"kind", "Menu"}});
  ASSERT_TRUE(items.ok) << items;
  std::vector<std::pair<std::string, std::string>> seen;
  // "items" answers one list for each item: resource id, own id, kind.
  for (const auto& item : items.value) seen.emplace_back(item[1], item[2]);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"plain", "MenuItem"},
                                                                    {"tick", "Check"},
                                                                    {"pic", "Icon"},
                                                                    {"sep", "Predefined"},
                                                                    {"more", "Submenu"}}));
  // Only direct children count, so "deep" is not among the five but is the one child of the fifth.
  ASSERT_EQ(node(menu)->children.size(), 5U);
  EXPECT_EQ(node(menu)->children[4]->children.size(), 1U);

  // "get" also searches inside submenus: "deep" is an item of "more" and not of the menu itself.
  const Answer deep = run("get", {{"rid", menu}, {"kind", "Menu"}, {"id", "deep"}});
  ASSERT_TRUE(deep.ok) << deep;
  EXPECT_EQ(deep.value[1], "deep");
  EXPECT_EQ(run("text", {{"rid", deep.value[0]}, {"kind", "MenuItem"}}), ok("Deep"));
  // An id that is nowhere in the tree answers null and is not an error.
  EXPECT_EQ(run("get", {{"rid", menu}, {"kind", "Menu"}, {"id", "nothing"}}), ok(nullptr));
  // Asking again gives the same id for the same item.
  EXPECT_EQ(run("get", {{"rid", menu}, {"kind", "Menu"}, {"id", "deep"}}), deep);
}

TEST_F(MenuPluginTest, AppendPrependInsertAndRemoveKeepThePageAndTheDesktopInStep) {
  const ResourceId menu = make({{"kind", "Menu"}});
  const ResourceId a = make({{"kind", "MenuItem"}, {"options", {{"id", "a"}, {"text", "A"}}}});
  const ResourceId b = make({{"kind", "Check"}, {"options", {{"id", "b"}, {"text", "B"}}}});
  const json self = {{"rid", menu}, {"kind", "Menu"}};
  // Reads the list once as the page sees it and once from the desktop node, and checks that both
  // have the same length, so each use below also tests that the two sides agree.
  const auto ids = [&] {
    std::vector<std::string> page;
    for (const auto& item : run("items", self).value) page.push_back(item[1]);
    std::vector<std::string> desktop;
    for (const auto& child : node(menu)->children) desktop.push_back(child->spec.text);
    EXPECT_EQ(page.size(), desktop.size());
    return page;
  };
  // Adds the command's own arguments to the menu's id and kind, on a copy, so `self` can be used
  // again.
  const auto with = [&](json extra) {
    json args = self;
    args.update(extra);
    return args;
  };
  EXPECT_EQ(run("append", with({{"items", {{a, "MenuItem"}}}})), ok(nullptr));
  EXPECT_EQ(run("prepend", with({{"items", {{b, "Check"}}}})), ok(nullptr));
  // A lone reference and new items from options both count as items.
  EXPECT_EQ(run("append", with({{"items", {a, "MenuItem"}}})), ok(nullptr));
  // Position 1 counts from the first item: the list b, a, a becomes b, n, a, a.
  EXPECT_EQ(run("insert", with({{"items", {{{"id", "n"}, {"text", "N"}}}}, {"position", 1}})),
            ok(nullptr));
  // "a" stands twice because both appends named it: one item may fill several places of a menu.
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "n", "a", "a"}));
  EXPECT_EQ(node(menu)->children[1]->spec.text, "N");

  // Takes out one of the two places that "a" fills, not both.
  EXPECT_EQ(run("remove", with({{"item", {a, "MenuItem"}}})), ok(nullptr));
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "n", "a"}));
  // Answers the item it took out, with its id and kind. The item itself lives on, and its resource
  // id is used again at the end of the test.
  const Answer removed = run("remove_at", with({{"position", 0}}));
  ASSERT_TRUE(removed.ok);
  EXPECT_EQ(removed.value[0], b);
  EXPECT_EQ(removed.value[2], "Check");
  // A position past the end answers null here, while "insert" below refuses one.
  EXPECT_EQ(run("remove_at", with({{"position", 9}})), ok(nullptr));
  EXPECT_EQ(ids(), (std::vector<std::string>{"n", "a"}));

  EXPECT_EQ(run("insert", with({{"items", {{a, "MenuItem"}}}, {"position", 3}})),
            error("invalid args `position` for command `insert`: position 3 is past the end of a "
                  "menu of 2 items"));
  // The id is still valid, so the refusal is about the menu not holding the item and not about an
  // unknown resource.
  EXPECT_EQ(run("remove", with({{"item", {b, "Check"}}})),
            error("resource " + std::to_string(b) + " is not an item of this menu"));
}

TEST_F(MenuPluginTest, ARefusedItemLeavesTheMenuAsItWas) {
  const ResourceId menu = make({{"kind", "Menu"}});
  const ResourceId a = make({{"kind", "MenuItem"}, {"options", {{"text", "A"}}}});
  // The first item in the list is fine and the second is not. Neither may be added, so the whole
  // list has to be read before the menu changes.
  const Answer answer =
      run("append", {{"rid", menu}, {"kind", "Menu"}, {"items", {{a, "MenuItem"}, {{"text", 3}}}}});
  EXPECT_EQ(answer, error("invalid args `items` for command `append`: field `text`: invalid type: "
                          "integer `3`, expected a string"));
  EXPECT_TRUE(node(menu)->children.empty());
}

// Items that exist already are given by reference, so a ring is possible unless each call looks
// for one.
TEST_F(MenuPluginTest, ASubmenuCannotEndUpInsideItself) {
  const ResourceId outer = make({{"kind", "Submenu"}, {"options", {{"text", "Outer"}}}});
  const ResourceId inner = make({{"kind", "Submenu"}, {"options", {{"text", "Inner"}}}});
  const ResourceId menu = make({{"kind", "Menu"}});
  ASSERT_EQ(run("append", {{"rid", outer}, {"kind", "Submenu"}, {"items", {{inner, "Submenu"}}}}),
            ok(nullptr));
  const std::string refused =
      "invalid args `items` for command `append`: item 0: a submenu cannot be put inside itself";
  // First the submenu is named as its own item; then `outer` would go into `inner`, which it
  // already holds, and close the ring outer, inner, outer.
  EXPECT_EQ(run("append", {{"rid", outer}, {"items", {{outer, "Submenu"}}}}), error(refused));
  EXPECT_EQ(run("append", {{"rid", inner}, {"items", {{outer, "Submenu"}}}}), error(refused));
  // A top-level menu is refused because of its kind, whatever it holds.
  EXPECT_EQ(run("append", {{"rid", outer}, {"items", {{menu, "Menu"}}}}),
            error("invalid args `items` for command `append`: item 0: a `Menu` cannot be an item; "
                  "use a `Submenu`"));
}

// A tree past the depth or the item bound is refused before a single node is made; one at
// the bound is made whole. The items of nested options are read where they stand, so a deep
// tree costs time and memory in proportion to its size.
TEST_F(MenuPluginTest, TreesPastTheBoundsAreRefusedBeforeAnythingIsMade) {
  // Items nested `depth` levels: the outer list holds a submenu, which holds one, and so on.
  const auto nested = [](std::size_t depth) {
    // Depth 1 is the leaf alone. nested(64) is 63 submenus with a leaf in the last, so together
    // with the menu that takes them there are 64 levels of menus.
    json items = json::array({{{"text", "leaf"}}});
    for (std::size_t level = 1; level < depth; ++level) {
      items = json::array({{{"text", "level"}, {"items", std::move(items)}}});
    }
    return items;
  };
  // All the items stand side by side, so only the item bound can refuse them.
  const auto flat = [](std::size_t count) {
    json items = json::array();
    for (std::size_t i = 0; i < count; ++i) items.push_back({{"text", "x"}});
    return items;
  };
  // The first text is for a tree that is too deep by itself, the second for one that becomes so
  // through submenus that already exist.
  const std::string deep_text = "the menu tree is nested more than 64 levels deep";
  const std::string joined_text =
      "the menu tree would be nested more than 64 levels deep with the menus it joins";
  const std::string many_text = "the menu tree has more than 10000 items";
  // Trees are made afresh for each call and moved into it: a copy of the deepest ones would
  // recurse once a level, more than a thread's stack may hold.
  struct Row {
    std::string what;
    std::function<json()> items;
    std::string refusal;  // empty when the tree is made
    std::size_t nodes;    // made for the items, when it is
  };
  // The menu itself is a level and a plain item is not. So a tower of 64 under a menu makes 65 and
  // is refused, while one of 63 fits. Submenus count as items: two that hold 5000 each make
  // 10,002, which is over the bound.
  const std::vector<Row> rows = {
      {"as deep as allowed", [&] { return nested(max_menu_depth); }, "", max_menu_depth},
      {"a level deeper", [&] { return nested(max_menu_depth + 1); }, deep_text, 0},
      {"10,000 levels", [&] { return nested(10000); }, deep_text, 0},
      {"as many items as allowed", [&] { return flat(max_menu_items); }, "", max_menu_items},
      {"one item more", [&] { return flat(max_menu_items + 1); }, many_text, 0},
      {"items spread over submenus",
       [&] {
         return json::array(
             {{{"text", "a"}, {"items", flat(5000)}}, {{"text", "b"}, {"items", flat(5000)}}});
       },
       many_text, 0},
      // Existing submenus count with every level they hold.
      {"a submenu at the bound, named",
       [&] { return json::array({submenu_ref(tower(max_menu_depth, "t"))}); }, joined_text, 0},
      {"a submenu a level short of it, named",
       [&] { return json::array({submenu_ref(tower(max_menu_depth - 1, "t"))}); }, "", 0},
      {"a submenu named under new ones, twice",
       [&] {
         // 62 levels, one new submenu and the menu make exactly 64. Naming the tower twice adds no
         // level, and only the two new submenus are made.
         const ResourceId shared = tower(max_menu_depth - 2, "t");
         return json::array({{{"text", "a"}, {"items", {submenu_ref(shared)}}},
                             {{"text", "b"}, {"items", {submenu_ref(shared)}}}});
       },
       "", 2},
      {"a submenu named under a new one, a level too deep",
       [&] {
         // One level more than the row before: 63, the new submenu and the menu make 65.
         return json::array(
             {{{"text", "a"}, {"items", {submenu_ref(tower(max_menu_depth - 1, "t"))}}}});
       },
       joined_text, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Both commands have to hold the same bounds, though "new" reads the tree from `options` and
    // "append" reads it from `items`.
    for (const std::string command : {"new", "append"}) {
      SCOPED_TRACE(command);
      json args;
      if (command == "new") {
        args = {{"kind", "Menu"}, {"options", json::object()}};
        // Assigning the returned value moves it, so the deepest trees are not copied.
        args["options"]["items"] = row.items();
      } else {
        args = {{"rid", make({{"kind", "Menu"}})}, {"kind", "Menu"}};
        args["items"] = row.items();
      }
      // Cleared only after row.items() has run, because the towers it makes, and the menu for
      // "append", create nodes on the same platform. What is counted afterwards comes from the
      // call under test alone.
      platform.made.clear();
      const Answer answer = run(command, std::move(args));
      if (row.refusal.empty()) {
        EXPECT_TRUE(answer.ok) << answer;
        // "new" makes a node for the menu as well, while "append" adds to one that exists.
        EXPECT_EQ(platform.made.size(), row.nodes + (command == "new" ? 1 : 0));
      } else {
        // The message names the argument that held the tree, which is not the same for the two
        // commands.
        const std::string key = command == "new" ? "options" : "items";
        EXPECT_EQ(answer, error("invalid args `" + key + "` for command `" + command +
                                "`: " + row.refusal));
        EXPECT_TRUE(platform.made.empty());
      }
    }
  }
  // append takes a lone options object as a list of one, and it counts as deep as a list.
  const ResourceId menu = make({{"kind", "Menu"}});
  const auto append_lone = [&](std::size_t depth) {
    json args = {{"rid", menu}, {"kind", "Menu"}};
    // Takes the only element out of the list, so `items` is an options object instead of a list.
    // The list returned by nested() lives until the end of this statement, long enough for the
    // move.
    args["items"] = std::move(nested(depth)[0]);
    return run("append", std::move(args));
  };
  // The refused tree comes first, on the same menu that then takes one of the allowed depth, so a
  // refusal must not use up any room.
  EXPECT_EQ(append_lone(max_menu_depth + 1),
            error("invalid args `items` for command `append`: " + deep_text));
  EXPECT_EQ(append_lone(max_menu_depth), ok(nullptr));

  // A reference's kind is read where it stands: a copy of one nested a million deep once ran
  // off the thread's stack.
  json deep = json::array();
  // Moving the value into each new array keeps the building free of recursion and of copies.
  for (int i = 0; i < 1000000; ++i) deep = json::array({std::move(deep)});
  json args = {{"rid", menu}, {"kind", "Menu"}, {"items", json::array()}};
  // The deep value stands where the kind belongs, so it has to be refused for being a sequence,
  // without being copied or walked.
  args["items"].push_back(json::array({menu, std::move(deep)}));
  const Answer refused = run("append", std::move(args));
  EXPECT_FALSE(refused.ok);
  // Looks for the decisive part only, as the text around it is not what this check is about.
  EXPECT_NE(refused.value.get<std::string>().find("invalid value: sequence, expected a menu kind"),
            std::string::npos)
      << refused;
}

// Menus put together over many calls are held to the same depth as one call's tree: a
// submenu at the bound cannot go into another menu, nor anything into the deepest submenu of a
// menu at the bound, wherever that submenu is also shown. The refused call changes nothing and
// the next one works.
TEST_F(MenuPluginTest, MenusBuiltOverManyCallsStayWithinTheDepthBound) {
  const std::string joined =
      "the menu tree would be nested more than 64 levels deep with the menus it joins";
  const std::string itself = "item 0: a submenu cannot be put inside itself";
  // One helper for the three commands that add items; only "insert" also needs a position.
  const auto adding = [this](std::string command, ResourceId menu, json items) {
    json args = {{"rid", menu}};
    args["items"] = std::move(items);
    if (command == "insert") args["position"] = 0;
    return run(command, std::move(args));
  };
  // The command's name is part of the message, so the expected text is built for each row.
  const auto refusal = [](const std::string& command, const std::string& text) {
    return error("invalid args `items` for command `" + command + "`: " + text);
  };
  struct Row {
    std::string what;
    // Makes what the row needs and answers the call to check with its menu and its items.
    std::function<std::tuple<std::string, ResourceId, json>()> refused;
    std::string text;
    // The call after it, at the same menu, which works.
    std::function<json()> next;
  };
  // A plain item adds no level, so it still fits into the deepest submenu of a menu at the bound.
  const auto leaf = [] { return json::array({{{"text", "leaf"}}}); };
  // Adds one level but names nothing that exists, so it can neither close a ring nor reach the
  // bound in its row.
  const auto empty_submenu = [] {
    return json::array({{{"text", "s"}, {"items", json::array()}}});
  };
  // Each row keeps functions instead of ready values, so its menus are made only when its turn
  // comes and before the count of made nodes is reset.
  const std::vector<Row> rows = {
      {"a submenu into the deepest submenu of a menu at the bound",
       [&] {
         // The menu and the 63 submenus below it fill all 64 levels; a submenu of height 1 at the
         // bottom would be the 65th.
         const ResourceId menu =
             make({{"kind", "Menu"}, {"options", {{"items", {submenu_ref(tower(63, "m"))}}}}});
         return std::tuple{"append", item_in(menu, "m-bottom"),
                           json::array({submenu_ref(tower(1, "x"))})};
       },
       joined, leaf},
      {"a new submenu into the deepest submenu of a menu at the bound",
       [&] {
         // The same arrangement, but the added submenu is new and described in options, so the
         // check cannot rely on references alone.
         const ResourceId menu =
             make({{"kind", "Menu"}, {"options", {{"items", {submenu_ref(tower(63, "m"))}}}}});
         return std::tuple{"append", item_in(menu, "m-bottom"),
                           json::array({{{"text", "s"}, {"items", json::array()}}})};
       },
       joined, leaf},
      {"a submenu at the bound into the deepest submenu of another",
       [&] {
         // The bottom of `b` is at level 64 already and `a` would bring 64 more.
         const ResourceId a = tower(max_menu_depth, "a");
         return std::tuple{"append", item_in(tower(max_menu_depth, "b"), "b-bottom"),
                           json::array({submenu_ref(a)})};
       },
       joined, leaf},
      {"a submenu at the bound appended to another",
       [&] {
         // Goes into the top of `b`, at level 1, where 1 + 64 is one level too many although
         // nothing lies above `b`.
         const ResourceId a = tower(max_menu_depth, "a");
         return std::tuple{"append", tower(max_menu_depth, "b"), json::array({submenu_ref(a)})};
       },
       joined, leaf},
      {"prepended",
       [&] {
         // 33 levels down to the bottom of `b` and 32 in `a` make 65. The call after it adds 31,
         // which makes 64.
         const ResourceId a = tower(32, "a");
         return std::tuple{"prepend", item_in(tower(33, "b"), "b-bottom"),
                           json::array({submenu_ref(a)})};
       },
       joined, [&] { return json::array({submenu_ref(tower(31, "c"))}); }},
      {"inserted",
       [&] {
         // 63 and 2 make 65; the call after it adds one level for 64.
         const ResourceId a = tower(2, "a");
         return std::tuple{"insert", item_in(tower(63, "b"), "b-bottom"),
                           json::array({submenu_ref(a)})};
       },
       joined, [&] { return json::array({submenu_ref(tower(1, "c"))}); }},
      // s is an item of a shallow menu and of the deepest submenu of a tower 40 high: what goes
      // into s counts from there.
      {"into a submenu shared by a shallow menu and a deep one",
       [&] {
         // In the shallow menu `s` is at level 2, below the bottom of `d` at level 41. The deeper
         // place decides: 41 + 24 is 65 and refused, 41 + 23 is 64 and fits.
         const ResourceId s = tower(1, "s");
         make({{"kind", "Menu"}, {"options", {{"items", {submenu_ref(s)}}}}});
         EXPECT_EQ(adding("append", item_in(tower(40, "d"), "d-bottom"), {submenu_ref(s)}),
                   ok(nullptr));
         return std::tuple{"append", s, json::array({submenu_ref(tower(24, "t"))})};
       },
       joined, [&] { return json::array({submenu_ref(tower(23, "t"))}); }},
      {"a chain of submenus made one call at a time",
       [&] {
         // Grows from the inside out, each call wrapping what is there in one more submenu. Each
         // of these calls stays within the bound, and at a height of 64 the next wrapping is the
         // one refused.
         ResourceId chain = tower(1, "c");
         for (std::size_t height = 2; height <= max_menu_depth; ++height) {
           chain = make({{"kind", "Submenu"},
                         {"options", {{"text", "c"}, {"items", {submenu_ref(chain)}}}}});
         }
         return std::tuple{"append", tower(1, "top"), json::array({submenu_ref(chain)})};
       },
       joined, leaf},
      {"a submenu into a new submenu of its own",
       [&] {
         // The ring runs through a submenu that exists only in the options, so the search for one
         // has to look into new submenus too.
         const ResourceId s = tower(1, "s");
         return std::tuple{"append", s,
                           json::array({{{"text", "loop"}, {"items", {submenu_ref(s)}}}})};
       },
       itself, empty_submenu},
      {"a submenu's holder into a new submenu of its own, deep down",
       [&] {
         // `holder` has `s` as an item and is buried under ten new submenus before it all goes
         // into `s`. The ring is found through both the new levels and the existing one.
         const ResourceId s = tower(1, "s");
         const ResourceId holder =
             make({{"kind", "Submenu"}, {"options", {{"text", "h"}, {"items", {submenu_ref(s)}}}}});
         json items = json::array({submenu_ref(holder)});
         for (int level = 0; level < 10; ++level) {
           items = json::array({{{"text", "level"}, {"items", std::move(items)}}});
         }
         return std::tuple{"append", s, std::move(items)};
       },
       itself, leaf},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto [command, menu, items] = row.refused();
    const auto target = node(menu);
    ASSERT_NE(target, nullptr);
    // A copy of the list, not a reference, or the comparison after the call would set the list
    // against itself.
    const auto before = target->children;
    // Forgets the nodes made while preparing the row, so a node found afterwards must come from
    // the refused call.
    platform.made.clear();
    EXPECT_EQ(adding(command, menu, std::move(items)), refusal(command, row.text));
    EXPECT_TRUE(platform.made.empty());
    EXPECT_EQ(target->children, before);
    // The page's list must be unchanged as well as the desktop's.
    EXPECT_EQ(run("items", {{"rid", menu}}).value.size(), before.size());
    // The same command on the same menu now succeeds, which would fail if the refused call had
    // left a wrong depth behind.
    EXPECT_EQ(adding(command, menu, row.next()), ok(nullptr));
  }
}

// A menu's depth follows its items out as well as in: a submenu taken out of a deep menu, or
// whose deep menu was let go, takes the whole depth again.
TEST_F(MenuPluginTest, ASubmenuLeftByADeepMenuCanGrowAgain) {
  // `s` at the bottom of a tower of 40 is at level 41, so 63 more levels cannot go into it. On its
  // own it is at level 1, and 1 + 63 is just allowed.
  const ResourceId s = tower(1, "s");
  const ResourceId deep = tower(40, "d");
  const ResourceId bottom = item_in(deep, "d-bottom");
  ASSERT_EQ(run("append", {{"rid", bottom}, {"items", {submenu_ref(s)}}}), ok(nullptr));
  // Appended a second time on purpose: the deep menu then holds `s` in two places and has to be
  // counted until both are gone.
  ASSERT_EQ(run("append", {{"rid", bottom}, {"items", {submenu_ref(s)}}}), ok(nullptr));
  // Makes a new tower for each try, so a refused try leaves nothing inside `s` for the next one.
  const auto grow = [&] {
    return run("append", {{"rid", s}, {"items", {submenu_ref(tower(63, "t"))}}});
  };
  EXPECT_FALSE(grow().ok);
  ASSERT_TRUE(run("remove_at", {{"rid", bottom}, {"position", 0}}).ok);
  EXPECT_FALSE(grow().ok) << "the deep menu still holds it once";
  ASSERT_TRUE(run("remove_at", {{"rid", bottom}, {"position", 0}}).ok);
  EXPECT_EQ(grow(), ok(nullptr));
  // Takes the tower out again. With it `s` would be 64 levels high and could not go back under
  // `bottom`.
  ASSERT_TRUE(run("remove_at", {{"rid", s}, {"position", 0}}).ok);

  ASSERT_EQ(run("append", {{"rid", bottom}, {"items", {submenu_ref(s)}}}), ok(nullptr));
  EXPECT_FALSE(grow().ok);
  // `bottom` has a resource id of its own, which keeps it alive without `deep`. Were it left open,
  // `bottom`, `s` and the 63 levels would still make 65, so both ids have to be closed.
  ASSERT_TRUE(resources.close(bottom));
  ASSERT_TRUE(resources.close(deep));
  EXPECT_EQ(grow(), ok(nullptr));
}

// Submenus shared at every level: each of 60 levels holds the one below eight times, so the
// tree it stands for has 8^60 paths. Searches, depth checks and the cycle check each visit a
// submenu once; a walk of the tree would never end.
TEST_F(MenuPluginTest, ASubmenuSharedAtEveryLevelIsWalkedOnce) {
  const ResourceId bottom =
      make({{"kind", "Submenu"},
            {"options", {{"text", "l0"}, {"items", {{{"id", "leaf"}, {"text", "Leaf"}}}}}}});
  ResourceId top = bottom;
  // Each turn puts the submenu made so far into a new one, so `top` ends up sixty levels above
  // `bottom`.
  for (int level = 1; level <= 60; ++level) {
    json options = {{"text", "l" + std::to_string(level)}, {"items", json::array()}};
    options["items"].push_back(submenu_ref(top));
    // The bottom submenu is added as well from level 2 on. So it is an item of all sixty levels,
    // and the ways from `top` down to it are from 1 to 60 steps long.
    if (level > 1) options["items"].push_back(submenu_ref(bottom));
    top = make({{"kind", "Submenu"}, {"options", std::move(options)}});
  }
  // An id that is nowhere makes the search visit the whole tree, the costliest case.
  EXPECT_EQ(run("get", {{"rid", top}, {"id", "nothing"}}), ok(nullptr));
  const Answer leaf = run("get", {{"rid", top}, {"id", "leaf"}});
  ASSERT_TRUE(leaf.ok && leaf.value.is_array()) << leaf;
  EXPECT_EQ(leaf.value[1], "leaf");

  const auto top_entry = resources.get<MenuEntry>(top);
  const auto bottom_entry = resources.get<MenuEntry>(bottom);
  // `contains` looks through all levels below and in one direction only.
  EXPECT_TRUE(top_entry->contains(*bottom_entry));
  EXPECT_FALSE(bottom_entry->contains(*top_entry));
  // Has an entry for the submenu itself and for each menu above it: 60 levels and `bottom` make
  // 61. The value is the longest way down to that menu, so `bottom` has 60 although `top` also
  // holds it directly.
  const auto above = bottom_entry->levels_above();
  EXPECT_EQ(above.size(), 61U);
  EXPECT_EQ(above.at(bottom_entry.get()), 60U);
  EXPECT_EQ(above.at(top_entry.get()), 0U);

  // Under a menu the tower is 62 levels high, with room for two more at its bottom.
  const ResourceId menu = make({{"kind", "Menu"}, {"options", {{"items", {submenu_ref(top)}}}}});
  // The menu, the sixty levels and `bottom` are 62, so three more make 65 and two make 64.
  EXPECT_EQ(run("append", {{"rid", bottom}, {"items", {submenu_ref(tower(3, "t"))}}}),
            error("invalid args `items` for command `append`: the menu tree would be nested more "
                  "than 64 levels deep with the menus it joins"));
  EXPECT_EQ(run("append", {{"rid", bottom}, {"items", {submenu_ref(tower(2, "t"))}}}), ok(nullptr));
  // `top` holds `bottom`, so this would close a ring; the message says so and does not speak of
  // depth.
  EXPECT_EQ(run("append", {{"rid", bottom}, {"items", {submenu_ref(top)}}}),
            error("invalid args `items` for command `append`: item 0: a submenu cannot be put "
                  "inside itself"));
  // The menu holds `top` already. A second place is neither a ring nor a new level, so it is
  // allowed.
  EXPECT_EQ(run("append", {{"rid", menu}, {"items", {submenu_ref(top)}}}), ok(nullptr));
}

// A native menu shows a shared submenu in every place it is an item, so a few references a
// call can multiply into more items than any menu shows: what a menu shows, with every place
// counted, stays within the item bound whichever call adds to it.
TEST_F(MenuPluginTest, SharingCannotMultiplyAMenuPastTheItemBound) {
  // The first text is for a tree that is too large by itself, the second for an addition that
  // makes a menu above it show too many.
  const std::string many = "the menu tree has more than 10000 items";
  const std::string joined =
      "the menu tree would show more than 10000 items with the menus it joins";
  // Each level holds the one below eight times: 1, 16, 136, 1096, 8776, then 70216 items.
  ResourceId level =
      make({{"kind", "Submenu"}, {"options", {{"text", "l1"}, {"items", {{{"text", "x"}}}}}}});
  // A level shows eight times the one below plus eight for the references: 8 * (1 + 1) = 16, then
  // 8 * (1 + 16) = 136, up to 8 * (1 + 8776) = 70216 at k = 6, the first to pass 10,000.
  for (int k = 2; k <= 6; ++k) {
    json options = {{"text", "l" + std::to_string(k)}, {"items", json::array()}};
    for (int copy = 0; copy < 8; ++copy) options["items"].push_back(submenu_ref(level));
    // The earlier levels have made nodes already, so the refused call is checked by the count not
    // growing.
    const std::size_t made = platform.made.size();
    const Answer answer = run("new", {{"kind", "Submenu"}, {"options", options}});
    if (k < 6) {
      ASSERT_TRUE(answer.ok) << "level " << k << ": " << answer;
      level = answer.value[0].get<ResourceId>();
    } else {
      EXPECT_EQ(answer, error("invalid args `options` for command `new`: " + many));
      EXPECT_EQ(platform.made.size(), made) << "nothing is made";
    }
  }

  // Added to a submenu shown in 2450 places: each item counts in every one of them.
  const ResourceId into =
      make({{"kind", "Submenu"}, {"options", {{"text", "into"}, {"items", {{{"text", "a"}}}}}}});
  // `into` shows 1 item, so `middle` with fifty references shows 50 * (1 + 1) = 100, and a menu
  // with 49 of those shows 49 * (1 + 100) = 4949. That puts `into` in 49 * 50 = 2450 places.
  json fifty = json::array();
  for (int copy = 0; copy < 50; ++copy) fifty.push_back(submenu_ref(into));
  const ResourceId middle =
      make({{"kind", "Submenu"}, {"options", {{"text", "middle"}, {"items", fifty}}}});
  json forty_nine = json::array();
  for (int copy = 0; copy < 49; ++copy) forty_nine.push_back(submenu_ref(middle));
  const ResourceId menu = make({{"kind", "Menu"}, {"options", {{"items", forty_nine}}}});
  const json one = json::array({{{"text", "b"}}});
  // The order matters: the first two commands use up the room, so it is the third, "insert", that
  // has to be refused.
  for (const char* command : {"append", "prepend", "insert"}) {
    json args = {{"rid", into}, {"items", one}};
    if (std::string_view(command) == "insert") args["position"] = 0;
    // 4949 items shown, then 7399 and 9849; a third item would make it 12299.
    const bool fits = std::string_view(command) != "insert";
    // Taken anew before each call, since the two calls that fit make a node each.
    const std::size_t made = platform.made.size();
    const Answer answer = run(command, std::move(args));
    if (fits) {
      EXPECT_EQ(answer, ok(nullptr)) << command;
    } else {
      EXPECT_EQ(answer, error("invalid args `items` for command `insert`: " + joined));
      EXPECT_EQ(platform.made.size(), made) << "nothing is made";
      // The first item and the two that were added; the refused one is not there.
      EXPECT_EQ(node(into)->children.size(), 3U);
    }
  }
  // With ten places fewer above it (7839 items shown, 1950 places), the item fits.
  for (int removed = 0; removed < 10; ++removed) {
    // Each removal takes one `middle` away, which by now shows 1 + 50 * (1 + 3) = 201 items with
    // itself. The 39 left show 7839, and one more item in their 1950 places makes 9789.
    ASSERT_TRUE(run("remove_at", {{"rid", menu}, {"position", 0}}).ok);
  }
  EXPECT_EQ(run("insert", {{"rid", into}, {"items", one}, {"position", 0}}), ok(nullptr));
}

// The search takes each menu's own items first, then its submenus in order, the first one's
// whole tree before the second's, as it did when it recursed; a submenu shared further up is
// searched where the search first reaches it.
TEST_F(MenuPluginTest, TheSearchOrderHoldsWithSharedSubmenus) {
  // Makes a submenu with the given label and items. The order of the items is kept, and the search
  // order tested here depends on it.
  const auto holding = [&](const std::string& text, json items) {
    json options = {{"text", text}};
    options["items"] = std::move(items);
    return make({{"kind", "Submenu"}, {"options", std::move(options)}});
  };
  // Both submenus hold an item with the id "t", so the text of the one found tells where the
  // search got to first.
  const ResourceId s = holding("s", {{{"id", "t"}, {"text", "in s"}}});
  const ResourceId t = holding("t", {{{"id", "t"}, {"text", "in t"}}});
  // `s` is inside `first` and also later in the menu itself. A search that put `s` off until that
  // later place would come to the submenu `t` first and answer "in t".
  const ResourceId first = holding("first", {submenu_ref(s), submenu_ref(t)});
  const ResourceId menu =
      make({{"kind", "Menu"}, {"options", {{"items", {submenu_ref(first), submenu_ref(s)}}}}});
  const Answer found = run("get", {{"rid", menu}, {"id", "t"}});
  ASSERT_TRUE(found.ok && found.value.is_array()) << found;
  EXPECT_EQ(run("text", {{"rid", found.value[0]}}), ok("in s"));

  // The submenu stands before the item here, yet the item wins, since a menu's own items are
  // looked at before any submenu is entered.
  const ResourceId own =
      holding("own", {submenu_ref(holding("deep", {{{"id", "t"}, {"text", "deep"}}})),
                      {{"id", "t"}, {"text", "own"}}});
  const Answer own_found = run("get", {{"rid", own}, {"id", "t"}});
  ASSERT_TRUE(own_found.ok && own_found.value.is_array()) << own_found;
  EXPECT_EQ(run("text", {{"rid", own_found.value[0]}}), ok("own"));
}

// ---- changes and queries ----

TEST_F(MenuPluginTest, ChangesReachTheDesktopAndQueriesReadItBack) {
  // A Check has all the properties changed below: text, enabled, checked and accelerator.
  const ResourceId item = make({{"kind", "Check"}, {"options", {{"text", "Old"}}}});
  const json self = {{"rid", item}, {"kind", "Check"}};
  const auto with = [&](json extra) {
    json args = self;
    args.update(extra);
    return args;
  };
  EXPECT_EQ(run("set_text", with({{"text", "New"}})), ok(nullptr));
  EXPECT_EQ(run("text", self), ok("New"));
  EXPECT_EQ(run("set_enabled", with({{"enabled", false}})), ok(nullptr));
  EXPECT_EQ(run("is_enabled", self), ok(false));
  EXPECT_EQ(run("set_checked", with({{"checked", true}})), ok(nullptr));
  // `kind` is left out here: it may be given as a check on the id but is not needed.
  EXPECT_EQ(run("is_checked", {{"rid", item}}), ok(true));
  // The user toggles it on the desktop: the page reads the desktop's state.
  node(item)->spec.checked = false;
  // Fails if the plugin answers from a value it saved at "set_checked" instead of asking the node.
  EXPECT_EQ(run("is_checked", self), ok(false));
  EXPECT_EQ(run("set_accelerator", with({{"accelerator", "Alt+Shift+F4"}})), ok(nullptr));
  EXPECT_EQ(node(item)->spec.accelerator,
            (Accelerator{Accelerator::alt | Accelerator::shift, "F4"}));
  // Null takes the shortcut away, where a text that cannot be read would be refused.
  EXPECT_EQ(run("set_accelerator", with({{"accelerator", nullptr}})), ok(nullptr));
  EXPECT_FALSE(node(item)->spec.accelerator);
}

// `error` is only the beginning of the expected message, so a row may leave out its tail.
struct BadCase {
  const char* command;
  json args;  // "$rid" stands for a plain item's id, "$menu" for a menu's
  std::string error;
};

// Each message has to name the argument and the command, or say which resource was wrong, because
// the text is all a page gets back.
TEST_F(MenuPluginTest, BadInputGetsItsOwnText) {
  const ResourceId item = make({{"kind", "MenuItem"}, {"options", {{"text", "I"}}}});
  const ResourceId menu = make({{"kind", "Menu"}});
  const std::string kinds = "one of `Menu`, `MenuItem`, `Predefined`, `Submenu`, `Check`, `Icon`";
  // Some rows also fix the order of checks: "popup" on a plain item is refused for its kind, while
  // on a menu it gets as far as the window, which RecordingRuntime never finds.
  const std::vector<BadCase> cases = {
      {"new", json::object(),
       "invalid args `kind` for command `new`: command new missing required key kind"},
      {"new",
       {{"kind", 1}},
       "invalid args `kind` for command `new`: invalid type: integer `1`, expected a string"},
      {"new",
       {{"kind", "Toast"}},
       "invalid args `kind` for command `new`: invalid value: string \"Toast\", expected " + kinds},
      {"new",
       {{"kind", "Menu"}, {"options", 3}},
       "invalid args `options` for command `new`: invalid type: integer `3`, expected options (a "
       "map)"},
      {"new",
       {{"kind", "MenuItem"}, {"options", json::object()}},
       "invalid args `options` for command `new`: missing field `text`"},
      {"new",
       {{"kind", "MenuItem"}, {"options", {{"text", "x"}, {"enabled", "yes"}}}},
       "invalid args `options` for command `new`: field `enabled`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"new",
       {{"kind", "MenuItem"}, {"options", {{"text", "x"}, {"accelerator", "Ctrl+Nope"}}}},
       "invalid args `options` for command `new`: field `accelerator`: invalid accelerator "
       "`Ctrl+Nope`: unknown key `Nope`"},
      {"new",
       {{"kind", "Predefined"}, {"options", {{"item", "Teleport"}}}},
       "invalid args `options` for command `new`: field `item`: invalid value: string "
       "\"Teleport\", expected a predefined item, one of `Separator`"},
      {"new",
       {{"kind", "Menu"}, {"handler", "__CHANNEL__:"}},
       "invalid args `handler` for command `new`: invalid value: string \"__CHANNEL__:\", expected "
       "a channel (\"__CHANNEL__:\" and a callback id)"},
      {"new",
       {{"kind", "Menu"}, {"handler", "__CHANNEL__:99999999999"}},
       "invalid args `handler` for command `new`: invalid value: string "
       "\"__CHANNEL__:99999999999\", expected a channel"},
      {"new",
       {{"kind", "Menu"}, {"handler", 5}},
       "invalid args `handler` for command `new`: invalid type: integer `5`, expected a channel"},
      {"text", json::object(),
       "invalid args `rid` for command `text`: command text missing required key rid"},
      {"text",
       {{"rid", -1}},
       "invalid args `rid` for command `text`: invalid value: integer `-1`, expected u32"},
      {"text",
       {{"rid", 4242}},
       "no menu or menu item has the resource id 4242 (it was never made or has been closed)"},
      {"text",
       {{"rid", "$rid"}, {"kind", "Check"}},
       "resource $rid is a `MenuItem`, not a `Check`"},
      {"text",
       {{"rid", "$rid"}, {"kind", "Nope"}},
       "invalid args `kind` for command `text`: invalid value: string \"Nope\", expected " + kinds},
      {"text", {{"rid", "$menu"}}, "command `text` does not apply to a `Menu`"},
      {"is_checked", {{"rid", "$rid"}}, "command `is_checked` does not apply to a `MenuItem`"},
      {"set_text",
       {{"rid", "$rid"}},
       "invalid args `text` for command `set_text`: command set_text missing required key text"},
      {"set_enabled",
       {{"rid", "$rid"}, {"enabled", 1}},
       "invalid args `enabled` for command `set_enabled`: invalid type: integer `1`, expected a "
       "boolean"},
      {"set_accelerator",
       {{"rid", "$rid"}, {"accelerator", "Ctrl+Shift"}},
       "invalid args `accelerator` for command `set_accelerator`: invalid accelerator "
       "`Ctrl+Shift`: no key"},
      {"set_icon",
       {{"rid", "$rid"}, {"icon", nullptr}},
       "command `set_icon` does not apply to a `MenuItem`"},
      {"append",
       {{"rid", "$rid"}, {"items", json::array()}},
       "command `append` does not apply to a `MenuItem`"},
      {"append",
       {{"rid", "$menu"}, {"items", 5}},
       "invalid args `items` for command `append`: invalid type: integer `5`, expected a sequence "
       "of items"},
      {"append",
       {{"rid", "$menu"}, {"items", {{4242, "MenuItem"}}}},
       "invalid args `items` for command `append`: item 0: no menu or menu item has the resource "
       "id 4242"},
      {"append",
       {{"rid", "$menu"}, {"items", {true}}},
       "invalid args `items` for command `append`: item 0: invalid type: boolean `true`, expected "
       "[rid, kind] or item options"},
      {"remove",
       {{"rid", "$menu"}, {"item", "x"}},
       "invalid args `item` for command `remove`: invalid type: string \"x\", expected [rid, "
       "kind]"},
      {"remove_at",
       {{"rid", "$menu"}, {"position", 1.5}},
       "invalid args `position` for command `remove_at`: invalid type: floating point `1.5`, "
       "expected u32"},
      {"get",
       {{"rid", "$menu"}},
       "invalid args `id` for command `get`: command get missing required key id"},
      {"popup", {{"rid", "$menu"}}, "window not found"},
      {"popup", {{"rid", "$rid"}}, "command `popup` does not apply to a `MenuItem`"},
      {"set_as_window_menu",
       {{"rid", "$menu"}, {"window", 3}},
       "invalid args `window` for command `set_as_window_menu`: invalid type: integer `3`, "
       "expected a string"},
      {"set_as_app_menu",
       {{"rid", "$rid"}},
       "command `set_as_app_menu` does not apply to a `MenuItem`"},
      {"set_as_help_menu_for_nsapp",
       {{"rid", "$menu"}},
       "command `set_as_help_menu_for_nsapp` does not apply to a `Menu`"},
  };
  for (const auto& c : cases) {
    json args = c.args;
    std::string expected = c.error;
    // The ids are known only now, so the tokens in the row are swapped for them, in `rid` and in
    // the expected text alike.
    for (const auto& [token, rid] : {std::pair{"$rid", item}, std::pair{"$menu", menu}}) {
      if (args.contains("rid") && args["rid"] == token) args["rid"] = rid;
      // Only the first place in the text is replaced, so a row may use each token once.
      if (const auto at = expected.find(token); at != std::string::npos) {
        expected.replace(at, std::string(token).size(), std::to_string(rid));
      }
    }
    const Answer answer = run(c.command, args);
    // Ends the test at once, because the answer to a command that worked need not be a string and
    // could not be read as one below.
    ASSERT_FALSE(answer.ok) << c.command << " " << args.dump() << " answered " << answer;
    EXPECT_TRUE(answer.value.get<std::string>().starts_with(expected))
        << c.command << " " << args.dump() << "\n got: " << answer.value << "\nwant: " << expected;
  }
  // Bytes instead of an arguments object.
  const Answer bytes = call(*plugin, runtime, "text", InvokePayload(Bytes{1, 2}));
  // A payload of bytes has no keys to look in, so the message says that bytes were sent and does
  // not just call the key absent.
  EXPECT_EQ(bytes, error("invalid args `rid` for command `text`: command text expected a value for "
                         "key rid but the IPC call used a bytes payload"));
}

// ---- ids after the page lets go ----

TEST_F(MenuPluginTest, AClosedIdIsRefusedButTheMenuKeepsTheItemUnderAFreshId) {
  // An id belongs to the page and an item to whatever holds it: closing the id leaves the item in
  // the menu.
  const ResourceId menu = make({{"kind", "Menu"}});
  const ResourceId item =
      make({{"kind", "MenuItem"}, {"options", {{"id", "kept"}, {"text", "Kept"}}}});
  ASSERT_EQ(run("append", {{"rid", menu}, {"items", {{item, "MenuItem"}}}}), ok(nullptr));
  ASSERT_TRUE(resources.close(item));
  EXPECT_FALSE(run("text", {{"rid", item}}).ok);
  // Listing the items gives the item a new id, since the one the page had is closed and is not
  // used again here.
  const Answer items = run("items", {{"rid", menu}});
  ASSERT_TRUE(items.ok && items.value.size() == 1);
  const ResourceId fresh = items.value[0][0];
  EXPECT_NE(fresh, item);
  EXPECT_EQ(run("text", {{"rid", fresh}}), ok("Kept"));
  // A menu the page let go of is let go by the desktop too, with the items only it held.
  ASSERT_TRUE(resources.close(menu));
  // The fresh id holds the item as much as the menu does, so both have to be closed before the
  // nodes can go.
  ASSERT_TRUE(resources.close(fresh));
  // The platform keeps weak pointers only, so an expired one shows that the plugin has let go of
  // the node and of what it held.
  for (const auto& made : platform.made) EXPECT_TRUE(made.expired());
}

// ---- what the user does ----

TEST_F(MenuPluginTest, PickingItemsSendsTheirIdsThroughTheirChannelInOrder) {
  // The menu's channel 7 serves the items that name none of their own, such as "a". Item "b" names
  // channel 8 and reports there only.
  const ResourceId menu = make({{"kind", "Menu"},
                                {"handler", "__CHANNEL__:7"},
                                {"options",
                                 {{"items",
                                   {{{"id", "a"}, {"text", "A"}},
                                    {{"id", "b"}, {"text", "B"}, {"handler", "__CHANNEL__:8"}},
                                    {{"id", "copy"}, {"item", "Copy"}}}}}}});
  // Refers to the list inside the menu's node, which stays alive while the menu's resource id is
  // open.
  const auto& items = node(menu)->children;
  items[0]->pick();
  items[1]->pick();
  items[0]->pick();
  items[2]->pick();  // the desktop copies; the page hears nothing
  // Each channel numbers its own messages: the pick of "b" in between does not use up an index on
  // channel 7.
  EXPECT_EQ(messages(7), (std::vector<json>{{{"index", 0}, {"message", "a"}},
                                            {{"index", 1}, {"message", "a"}}}));
  EXPECT_EQ(messages(8), (std::vector<json>{{{"index", 0}, {"message", "b"}}}));
  // No item here is a "Quit", so none of the picks may have asked the application to end.
  EXPECT_FALSE(runtime.exit_code);
}

TEST_F(MenuPluginTest, QuitEndsTheApplication) {
  const ResourceId quit = make({{"kind", "Predefined"}, {"options", {{"item", "Quit"}}}});
  // The exit goes through the runtime, which here only notes the code 0; the test process keeps
  // running.
  node(quit)->pick();
  EXPECT_EQ(runtime.exit_code, 0);
}

TEST_F(MenuPluginTest, AChannelEndsWhenNothingCanSendOnItAnyMore) {
  const Answer made = run(
      "new", {{"kind", "MenuItem"}, {"handler", "__CHANNEL__:9"}, {"options", {{"text", "A"}}}});
  ASSERT_TRUE(made.ok) << made;
  node(made.value[0])->pick();
  // The closed id was all that held the item, and the item all that held the channel, so closing
  // it ends the channel.
  ASSERT_TRUE(resources.close(made.value[0]));
  // The end message takes the next index after the one pick, so a page can tell that no message
  // before it is outstanding.
  EXPECT_EQ(messages(9), (std::vector<json>{{{"index", 0}, {"message", made.value[1]}},
                                            {{"index", 1}, {"end", true}}}));
  // A refused call lets its channel go at once.
  EXPECT_FALSE(
      run("new", {{"kind", "MenuItem"}, {"handler", "__CHANNEL__:10"}, {"options", json::object()}})
          .ok);
  // The options lack `text`, so no item is made. The channel was opened for nothing and its end is
  // the first message, with index 0.
  EXPECT_EQ(messages(10), (std::vector<json>{{{"index", 0}, {"end", true}}}));
}

// ---- whole menus ----

TEST_F(MenuPluginTest, TheDefaultMenuHasTheUsualSubmenus) {
  // Answers like "new", with the resource id first, and needs no arguments.
  const Answer made = run("create_default", json::object());
  ASSERT_TRUE(made.ok) << made;
  std::vector<std::string> titles;
  for (const auto& submenu : node(made.value[0])->children) titles.push_back(submenu->spec.text);
  EXPECT_EQ(titles, (std::vector<std::string>{"&File", "&Edit", "&View", "&Window", "&Help"}));
  const auto& edit = node(made.value[0])->children[1]->children;
  // Has to hold before the items are indexed below.
  ASSERT_EQ(edit.size(), 8U);
  EXPECT_EQ(edit[5]->spec.predefined, PredefinedKind::paste);
  // The name comes from the fixture, so the default menu uses the same application data as an
  // "About" item a page asks for.
  EXPECT_EQ(node(made.value[0])->children[4]->children[0]->spec.text, "About Tessfold");
}

// The first call answers null because no menu was set before it; the second hands back the
// resource id and own id of the menu it replaces.
TEST_F(MenuPluginTest, SettingTheAppMenuAnswersThePreviousOne) {
  const ResourceId first = make({{"kind", "Menu"}, {"options", {{"id", "first"}}}});
  const ResourceId second = make({{"kind", "Menu"}});
  EXPECT_EQ(run("set_as_app_menu", {{"rid", first}}), ok(nullptr));
  EXPECT_EQ(run("set_as_app_menu", {{"rid", second}}), ok(json::array({first, "first"})));
}

TEST_F(MenuPluginTest, TheOtherDesktopsApplicationMenusAreNoOps) {
  // A submenu is used because the help command refuses a top-level `Menu`, as one of the bad-input
  // rows shows.
  const ResourceId submenu = make({{"kind", "Submenu"}, {"options", {{"text", "Window"}}}});
  EXPECT_EQ(run("set_as_windows_menu_for_nsapp", {{"rid", submenu}, {"kind", "Submenu"}}),
            ok(nullptr));
  EXPECT_EQ(run("set_as_help_menu_for_nsapp", {{"rid", submenu}}), ok(nullptr));
}

TEST_F(MenuPluginTest, UnknownCommandsAreLeftToTheDispatcher) {
  // The responder fails the test when it is called: a plugin that declines a command must leave
  // the answer to its caller.
  const CommandCall unknown{"set_native_icon",
                            InvokePayload(json::object()),
                            "main",
                            "main",
                            runtime,
                            [](InvokeResponse) { FAIL() << "answered"; }};
  // False means the plugin did not take the command, which is how the caller learns that it has to
  // deal with it.
  EXPECT_FALSE(plugin->handle(unknown));
}

}  // namespace
}  // namespace casement::testing
