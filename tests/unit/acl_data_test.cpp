// The permission manifests and the resolved command table that acl-gen expands from the data
// in acl/, checked against independent literal lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "acl/builtin.hpp"

namespace tessfold::acl {
namespace {

using nlohmann::json;

// Expected numbers for one manifest. The commands field counts distinct command names across the
// allow and deny lists together, so an allow and deny pair over one command adds two permissions
// but one command.
struct ManifestShape {
  std::string key;
  std::size_t permissions;
  std::size_t commands;
  std::size_t default_members;
};

// Rows stand in the order in which Manifests iterates, because the keys are compared as whole
// lists. Where permissions come in allow and deny pairs the first number is twice the second, as
// in core:app with 28 and 14. dialog has 10 for 3 commands because its ask and confirm permissions
// reuse message, and opener has 7 because allow-default-urls names no command.
const std::vector<ManifestShape> manifest_shapes = {
    {"core", 0, 0, 9},           {"core:app", 28, 14, 7},
    {"core:event", 8, 4, 4},     {"core:image", 10, 5, 5},
    {"core:menu", 44, 22, 22},   {"core:path", 16, 8, 8},
    {"core:resources", 2, 1, 1}, {"core:tray", 22, 11, 11},
    {"core:webview", 36, 18, 4}, {"core:window", 152, 76, 26},
    {"dialog", 10, 3, 3},        {"opener", 7, 3, 3},
};

// Merges both lists of each permission into one set, so a command that is allowed by one
// permission and denied by another counts once. For dialog the ten permissions leave three names:
// message, open and save.
std::set<std::string> commands_named(const Manifest& manifest) {
  std::set<std::string> commands;
  for (const auto& [name, permission] : manifest.permissions) {
    commands.insert(permission.commands_allow.begin(), permission.commands_allow.end());
    commands.insert(permission.commands_deny.begin(), permission.commands_deny.end());
  }
  return commands;
}

TEST(AclManifests, KeysCountsAndDefaultSetsPerManifest) {
  const Manifests manifests = builtin_manifests();
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : manifests) keys.push_back(key);
  std::vector<std::string> expected_keys;
  for (const auto& shape : manifest_shapes) expected_keys.push_back(shape.key);
  // A missing, extra or reordered key ends the test here, before the at() calls below could throw
  // for an absent key.
  ASSERT_EQ(keys, expected_keys);

  std::size_t total = 0;
  for (const auto& shape : manifest_shapes) {
    SCOPED_TRACE(shape.key);
    const Manifest& manifest = manifests.at(shape.key);
    EXPECT_EQ(manifest.key, shape.key);
    EXPECT_EQ(manifest.permissions.size(), shape.permissions);
    EXPECT_EQ(commands_named(manifest).size(), shape.commands);
    EXPECT_TRUE(manifest.permission_sets.empty());
    // The checks that follow dereference default_set, so a manifest without one must stop the
    // test.
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    // Only the number of members is compared here; DefaultSetMembersInStoredOrder compares names
    // and order for a selection of the manifests.
    EXPECT_EQ(manifest.default_set->permissions.size(), shape.default_members);
    total += manifest.permissions.size();
  }
  // The sum of the permissions column, 28 + 8 + 10 + 44 + 16 + 2 + 22 + 36 + 152 + 10 + 7, with
  // core adding 0. It has to change together with the rows.
  EXPECT_EQ(total, 335u);
}

// Tells the naming-rule test which permissions to pass over. The same five are checked one by one
// in PermissionsOutsideTheRule, so a pair added here needs its own checks there.
bool is_exception(const std::string& key, const std::string& name) {
  static const std::set<std::pair<std::string, std::string>> exceptions = {
      {"dialog", "allow-ask"},
      {"dialog", "allow-confirm"},
      {"dialog", "deny-ask"},
      {"dialog", "deny-confirm"},
      {"opener", "allow-default-urls"}};
  return exceptions.contains({key, name});
}

// Permission names use hyphens and command names use underscores: the stem casement-version
// becomes casement_version. The stem is copied first, so a view of a temporary string is fine as
// an argument.
std::string command_of(std::string_view stem) {
  std::string command(stem);
  std::replace(command.begin(), command.end(), '-', '_');
  return command;
}

// Every permission but five names one command by its stem, allows or denies that command alone
// and has no scope.
TEST(AclManifests, PermissionsFollowTheNamingRule) {
  for (const auto& [key, manifest] : builtin_manifests()) {
    for (const auto& [name, permission] : manifest.permissions) {
      SCOPED_TRACE(key + ":" + name);
      EXPECT_EQ(permission.identifier, name);
      EXPECT_FALSE(permission.description.has_value());
      // The identifier and description checks above still apply to the exceptions; only the
      // command and scope checks are skipped.
      if (is_exception(key, name)) continue;
      const bool allow = name.starts_with("allow-");
      // A name with neither prefix fails here, before the code below would cut it as if it began
      // with deny-.
      ASSERT_TRUE(allow || name.starts_with("deny-"));
      // 6 and 5 are the lengths of the prefixes allow- and deny-. For deny-casement-version the
      // cut leaves casement-version, so the expected list is the single command casement_version.
      const std::vector<std::string> one{command_of(name.substr(allow ? 6 : 5))};
      // Both lists are compared whole, so an allow permission that also denied something, or named
      // a second command, would fail.
      EXPECT_EQ(permission.commands_allow, allow ? one : std::vector<std::string>{});
      EXPECT_EQ(permission.commands_deny, allow ? std::vector<std::string>{} : one);
      EXPECT_FALSE(permission.scope_allow.has_value());
      EXPECT_FALSE(permission.scope_deny.has_value());
    }
  }
}

// Covers what the naming rule skips. By that rule allow-ask would name a command ask, but the four
// dialog permissions act on message instead, and allow-default-urls carries a scope and no command
// at all.
TEST(AclManifests, PermissionsOutsideTheRule) {
  const Manifests manifests = builtin_manifests();
  const auto& dialog = manifests.at("dialog").permissions;
  const std::vector<std::string> message{"message"};
  for (const char* name : {"allow-ask", "allow-confirm"}) {
    EXPECT_EQ(dialog.at(name).commands_allow, message) << name;
    EXPECT_TRUE(dialog.at(name).commands_deny.empty()) << name;
  }
  for (const char* name : {"deny-ask", "deny-confirm"}) {
    EXPECT_TRUE(dialog.at(name).commands_allow.empty()) << name;
    EXPECT_EQ(dialog.at(name).commands_deny, message) << name;
  }

  const auto& opener = manifests.at("opener").permissions;
  // This permission grants no command by itself. It only adds URL patterns, so it takes effect
  // together with a permission such as allow-open-url.
  const Permission& urls = opener.at("allow-default-urls");
  EXPECT_TRUE(urls.commands_allow.empty());
  EXPECT_TRUE(urls.commands_deny.empty());
  const std::vector<json> four_urls{
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  // scope_allow is an optional, so this comparison fails both when it is absent and when its
  // entries differ in content or order.
  EXPECT_EQ(urls.scope_allow, four_urls);
  EXPECT_FALSE(urls.scope_deny.has_value());
  // allow-default-urls has no deny partner, which is why opener has an odd number of permissions.
  EXPECT_FALSE(opener.contains("deny-default-urls"));
  // allow-open-path exists but is not a member of opener's default set, and open_path is
  // accordingly absent from granted_commands.
  EXPECT_TRUE(opener.contains("allow-open-path"));
  EXPECT_TRUE(manifests.at("core:app").permissions.contains("deny-casement-version"));
}

// Members are compared as vectors, so a changed order fails as well as a changed name. The members
// of core are themselves names of other manifests' default sets, such as core:path:default, which
// is how one entry reaches the commands of nine manifests.
TEST(AclManifests, DefaultSetMembersInStoredOrder) {
  using Members = std::vector<std::string>;
  const std::vector<std::pair<std::string, Members>> expected = {
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"allow-version", "allow-name", "allow-casement-version", "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"dialog", {"allow-message", "allow-save", "allow-open"}},
      {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
  };
  const Manifests manifests = builtin_manifests();
  for (const auto& [key, members] : expected) {
    EXPECT_EQ(manifests.at(key).default_set->permissions, members) << key;
  }
  // Of the 26 window members only the first and last are named here; the manifest_shapes row fixes
  // their number and granted_commands lists the commands they lead to.
  const Members& window = manifests.at("core:window").default_set->permissions;
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
}

// Kept apart from the data on purpose: the table must grant exactly these and nothing more.
const std::vector<std::string> granted_commands = {
    "plugin:app|bundle_type",
    "plugin:app|casement_version",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|theme",
    "plugin:window|title",
};

// The 90 are the 88 default members of the nine core manifests (7 + 4 + 5 + 22 + 8 + 1 + 11 + 4 +
// 26) and two from opener, whose third default member names no command. No dialog command is among
// them.
TEST(AclResolvedTable, GrantsExactlyTheNinetyCommandsToLocalPagesInMain) {
  ASSERT_EQ(granted_commands.size(), 90u);
  const ResolvedTable table = builtin_table();
  std::vector<std::string> names;
  for (const auto& [name, entries] : table.allowed) names.push_back(name);
  // Compares whole lists, so granted_commands has to keep the iteration order of the table; a new
  // command goes into its sorted place, not at the end.
  EXPECT_EQ(names, granted_commands);

  const ResolvedEntry local_main{{ContextKind::local, ""}, {"main"}, {}};
  for (const auto& [name, entries] : table.allowed) {
    // Each command must have exactly one entry. A second one, even a copy of local_main, would
    // make the vectors differ.
    EXPECT_EQ(entries, std::vector<ResolvedEntry>{local_main}) << name;
  }
  EXPECT_TRUE(table.denied.empty());
  EXPECT_FALSE(table.has_app_manifest);
}

// The scope of allow-default-urls has to end up under the key opener, separate from the
// per-command entries, and the authority has to report the same scope as the table.
TEST(AclResolvedTable, OpenerGlobalScopeIsTheOnlyScope) {
  const ResolvedTable table = builtin_table();
  // Checked before at(), which would throw if the scope were absent.
  ASSERT_EQ(table.global_scopes.size(), 1u);
  const Scope& opener = table.global_scopes.at("opener");
  const std::vector<json> four_urls{
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(opener.allow, four_urls);
  EXPECT_TRUE(opener.deny.empty());

  const Authority authority = make_authority();
  // The next check dereferences this pointer, so a null result must end the test.
  ASSERT_NE(authority.global_scope("opener"), nullptr);
  EXPECT_EQ(*authority.global_scope("opener"), opener);
  // A plugin without a global scope is reported as a null pointer, not as an empty Scope.
  EXPECT_EQ(authority.global_scope("dialog"), nullptr);
  EXPECT_EQ(authority.manifests(), builtin_manifests());
}

}  // namespace
}  // namespace tessfold::acl
