/*
 * Parses the JSON of manifests and capabilities into model types and returns the first problem
 * found as a message. read_json_file yields raw JSON; load_manifest and load_capability check the
 * field names before they read values. load_manifest fills one Manifest in stages: permissions
 * generated from the command list, then the listed permissions, then the sets. The order matters
 * because each stage rejects names that an earlier one has taken. Whether the members of a set
 * exist is left to validate_sets, since they may belong to other manifests.
 */
#include "acl/gen/load.hpp"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "acl/gen/messages.hpp"

namespace tessfold::acl::gen {
namespace {

using Json = nlohmann::json;

template <typename T>
using Result = tl::expected<T, std::string>;

// A misspelt field would otherwise be ignored silently and grant or refuse something else than
// the author meant.
Result<void> check_fields(const Json& object, std::initializer_list<std::string_view> known,
                          std::string_view what) {
  // Must come first: the loaders look up fields afterwards on the assumption that they hold an
  // object.
  if (!object.is_object()) return fail(std::string(what) + " must be a JSON object");
  for (const auto& [name, value] : object.items()) {
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      return fail(std::string(what) + " has unknown field " + in_quotes(name));
    }
  }
  return {};
}

// Missing, wrongly typed and empty values all give the same message. Calling it on a value that is
// not an object is fine too, because find then returns end(); add_sets relies on that for its
// items.
Result<std::string> string_field(const Json& object, std::string_view name, std::string_view what) {
  const auto it = object.find(name);
  // The type test has to precede get_ref, which throws when the value is not a string.
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return fail(std::string(what) + " needs a non-empty string " + in_quotes(name));
  }
  return it->get<std::string>();
}

// An absent list is empty.
Result<std::vector<std::string>> string_list(const Json& object, std::string_view name,
                                             std::string_view what) {
  const auto it = object.find(name);
  if (it == object.end()) return std::vector<std::string>{};
  if (!it->is_array()) return fail(std::string(what) + ": " + in_quotes(name) + " must be a list");
  std::vector<std::string> items;
  for (const Json& item : *it) {
    if (!item.is_string() || item.get_ref<const std::string&>().empty()) {
      return fail(std::string(what) + ": " + in_quotes(name) + " must hold non-empty strings");
    }
    items.push_back(item.get<std::string>());
  }
  return items;
}

// Unlike string_list, an absent list gives nullopt and not an empty list. The difference survives
// into the generated data and decides in apply whether the plugin gets a Scope. The items may be
// JSON values of any type.
Result<std::optional<std::vector<Json>>> scope_list(const Json& scope, std::string_view name,
                                                    std::string_view what) {
  const auto it = scope.find(name);
  if (it == scope.end()) return std::optional<std::vector<Json>>{};
  if (!it->is_array()) return fail(std::string(what) + ": " + in_quotes(name) + " must be a list");
  return std::optional<std::vector<Json>>(std::vector<Json>(it->begin(), it->end()));
}

// A "commands" or "scope" object: an "allow" and a "deny" list, each read by `read`.
template <typename List>
Result<std::pair<List, List>> allow_and_deny(const Json& part,
                                             Result<List> (*read)(const Json&, std::string_view,
                                                                  std::string_view),
                                             const std::string& where) {
  // A typing error such as "alow" is caught here, before either list is read; otherwise it would
  // look like an absent list.
  if (auto ok = check_fields(part, {"allow", "deny"}, where); !ok) return fail(ok.error());
  auto allow = read(part, "allow", where);
  if (!allow) return fail(allow.error());
  auto deny = read(part, "deny", where);
  if (!deny) return fail(deny.error());
  return std::pair<List, List>{std::move(*allow), std::move(*deny)};
}

// Turns a command into the tail of its permission names: "start_dragging" becomes
// "start-dragging". Commands that differ only in these characters, such as "a_b" and "a-b", share
// a stem, and add_permission then reports the second as defined twice.
std::string stem_of(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

// The caller supplies the identifier, since the default set is named by its position in the
// manifest. An "identifier" field in the data is accepted but not read here. An absent description
// leaves an empty string, and an absent member list an empty set.
Result<PermissionSet> load_set(const Json& data, std::string identifier, std::string_view what) {
  if (auto ok = check_fields(data, {"identifier", "description", "permissions"}, what); !ok) {
    return fail(ok.error());
  }
  PermissionSet set{std::move(identifier), {}, {}};
  if (const auto it = data.find("description"); it != data.end()) {
    if (!it->is_string()) return fail(std::string(what) + ": \"description\" must be a string");
    set.description = it->get<std::string>();
  }
  auto members = string_list(data, "permissions", what);
  if (!members) return fail(members.error());
  set.permissions = std::move(*members);
  return set;
}

// Reads one item of the "permissions" list. The name's prefix and the commands it mentions are
// checked afterwards by the caller, which knows the manifest's command list.
Result<Permission> load_permission(const Json& data, std::string_view what) {
  if (auto ok = check_fields(data, {"identifier", "description", "commands", "scope"}, what); !ok) {
    return fail(ok.error());
  }
  auto identifier = string_field(data, "identifier", what);
  if (!identifier) return fail(identifier.error());
  Permission permission{*identifier, {}, {}, {}, {}, {}};
  const std::string where = std::string(what) + ": permission " + in_quotes(*identifier);
  if (const auto it = data.find("description"); it != data.end()) {
    if (!it->is_string()) return fail(where + ": \"description\" must be a string");
    permission.description = it->get<std::string>();
  }
  // Has to be read before the scope, because the test below looks at the lists filled here. A
  // "commands" object whose lists are both empty does not conflict with a scope.
  if (const auto it = data.find("commands"); it != data.end()) {
    auto lists = allow_and_deny<std::vector<std::string>>(*it, string_list, where + " commands");
    if (!lists) return fail(lists.error());
    std::tie(permission.commands_allow, permission.commands_deny) = std::move(*lists);
  }
  if (const auto it = data.find("scope"); it != data.end()) {
    // Scope values travel as the plugin's global scope; the resolved table has no per-command
    // scopes to carry them otherwise.
    if (!permission.commands_allow.empty() || !permission.commands_deny.empty()) {
      return fail(where + " has both commands and a scope, which is not supported");
    }
    auto lists =
        allow_and_deny<std::optional<std::vector<Json>>>(*it, scope_list, where + " scope");
    if (!lists) return fail(lists.error());
    std::tie(permission.scope_allow, permission.scope_deny) = std::move(*lists);
  }
  return permission;
}

// The prefix also keeps a permission from being called "default", the name that resolve looks up
// as the default set first.
Result<void> check_permission_name(const Permission& permission, std::string_view what) {
  const std::string_view name = permission.identifier;
  if (name.starts_with("allow-") || name.starts_with("deny-")) return {};
  return fail(std::string(what) + ": permission " + in_quotes(permission.identifier) +
              " must start with \"allow-\" or \"deny-\"");
}

// The set holds the manifest's own "commands" list, spelled as there: "start_dragging" is found,
// its stem "start-dragging" is not.
Result<void> check_commands(const Permission& permission, const std::set<std::string>& commands,
                            std::string_view what) {
  for (const auto* list : {&permission.commands_allow, &permission.commands_deny}) {
    for (const std::string& command : *list) {
      if (!commands.contains(command)) {
        return fail(std::string(what) + ": permission " + in_quotes(permission.identifier) +
                    " names unknown command " + in_quotes(command));
      }
    }
  }
  return {};
}

Result<void> add_permission(Manifest& manifest, Permission permission, std::string_view what) {
  // Copied because the permission is moved from in the next statement, while both the map key and
  // the error message still need the name.
  const std::string name = permission.identifier;
  if (!manifest.permissions.emplace(name, std::move(permission)).second) {
    return fail(std::string(what) + ": permission " + in_quotes(name) + " is defined twice");
  }
  return {};
}

// Gives each command a pair of permissions: "start_dragging" yields "allow-start-dragging", which
// allows it, and "deny-start-dragging", which denies it. Only the permission names use the stem;
// the lists keep the command as written.
Result<void> add_rule_permissions(Manifest& manifest, const std::vector<std::string>& commands,
                                  std::string_view what) {
  for (const std::string& command : commands) {
    const std::string stem = stem_of(command);
    if (auto ok = add_permission(manifest, {"allow-" + stem, {}, {command}, {}, {}, {}}, what);
        !ok) {
      return ok;
    }
    if (auto ok = add_permission(manifest, {"deny-" + stem, {}, {}, {command}, {}, {}}, what);
        !ok) {
      return ok;
    }
  }
  return {};
}

// Runs after the generated permissions are in place, so an item named "allow-title" is refused as
// a duplicate when "title" is a listed command. The first bad item ends the load.
Result<void> add_listed_permissions(Manifest& manifest, const Json& data,
                                    const std::set<std::string>& commands, std::string_view what) {
  const auto it = data.find("permissions");
  if (it == data.end()) return {};
  if (!it->is_array()) return fail(std::string(what) + ": \"permissions\" must be a list");
  for (const Json& item : *it) {
    auto permission = load_permission(item, what);
    if (!permission) return fail(permission.error());
    if (auto ok = check_permission_name(*permission, what); !ok) return ok;
    if (auto ok = check_commands(*permission, commands, what); !ok) return ok;
    if (auto ok = add_permission(manifest, std::move(*permission), what); !ok) return ok;
  }
  return {};
}

// Needs the manifest's permissions complete, because set names are compared with them. The default
// set is kept in its own field, outside permission_sets.
Result<void> add_sets(Manifest& manifest, const Json& data, std::string_view what) {
  if (const auto it = data.find("default"); it != data.end()) {
    auto set = load_set(*it, "default", std::string(what) + " default set");
    if (!set) return fail(set.error());
    manifest.default_set = std::move(*set);
  }
  const auto it = data.find("sets");
  if (it == data.end()) return {};
  if (!it->is_array()) return fail(std::string(what) + ": \"sets\" must be a list");
  for (const Json& item : *it) {
    // Read ahead of load_set so that later messages can name the set.
    auto identifier = string_field(item, "identifier", std::string(what) + " set");
    if (!identifier) return fail(identifier.error());
    const std::string where = std::string(what) + " set " + in_quotes(*identifier);
    auto set = load_set(item, *identifier, where);
    if (!set) return fail(set.error());
    // A set shares its names with the permissions and the default set.
    const bool taken = *identifier == "default" || manifest.permissions.contains(*identifier);
    // When the name is taken, the short circuit skips the emplace; otherwise the emplace itself
    // fails on a repeated set name. Names must be unique because resolve tries sets before
    // permissions, so a set would hide a permission of the same name.
    if (taken || !manifest.permission_sets.emplace(*identifier, std::move(*set)).second) {
      return fail(std::string(what) + ": permission set " + in_quotes(*identifier) +
                  " is defined twice");
    }
  }
  return {};
}

}  // namespace

// With exceptions off, a syntax error gives a discarded value that is tested below. Comments in
// the file count as syntax errors. The messages do not name the path, so that is left to the
// caller.
tl::expected<nlohmann::json, std::string> read_json_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot be read");
  Json data = Json::parse(in, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (data.is_discarded()) return fail("not valid JSON");
  return data;
}

tl::expected<LoadedManifest, std::string> load_manifest(const nlohmann::json& data) {
  if (auto ok = check_fields(
          data, {"key", "application", "commands", "permissions", "default", "sets"}, "manifest");
      !ok) {
    return fail(ok.error());
  }
  auto key = string_field(data, "key", "manifest");
  if (!key) return fail(key.error());
  const std::string what = "manifest " + in_quotes(*key);
  auto command_list = string_list(data, "commands", what);
  if (!command_list) return fail(command_list.error());
  // The set drops repeats, so a smaller size reveals them: "title" listed twice gives 1 against 2.
  // It also serves the lookups in check_commands.
  const std::set<std::string> commands(command_list->begin(), command_list->end());
  if (commands.size() != command_list->size()) return fail(what + ": a command is listed twice");

  LoadedManifest loaded{{*key, {}, {}, {}}, false};
  // The flag is false unless the field says otherwise, so a manifest describes a plugin by
  // default.
  if (const auto it = data.find("application"); it != data.end()) {
    if (!it->is_boolean()) return fail(what + ": \"application\" must be true or false");
    loaded.application = it->get<bool>();
  }
  if (auto ok = add_rule_permissions(loaded.manifest, *command_list, what); !ok)
    return fail(ok.error());
  if (auto ok = add_listed_permissions(loaded.manifest, data, commands, what); !ok) {
    return fail(ok.error());
  }
  if (auto ok = add_sets(loaded.manifest, data, what); !ok) return fail(ok.error());
  return loaded;
}

// Checks only the shape of the capability. Its permission references stay plain strings until
// expand resolves them, and an empty permission list is accepted.
tl::expected<Capability, std::string> load_capability(const nlohmann::json& data) {
  if (auto ok = check_fields(
          data, {"identifier", "description", "windows", "webviews", "local", "permissions"},
          "capability");
      !ok) {
    return fail(ok.error());
  }
  auto identifier = string_field(data, "identifier", "capability");
  if (!identifier) return fail(identifier.error());
  const std::string what = "capability " + in_quotes(*identifier);
  // Remote pages cannot be granted anything; the field exists so that the data says so.
  const auto local = data.find("local");
  // The comparison is with the JSON boolean, so the string "true" and the number 1 are refused as
  // well as false and an absent field.
  if (local == data.end() || *local != true) return fail(what + ": \"local\" must be true");
  Capability capability{*identifier, {}, {}, {}};
  auto windows = string_list(data, "windows", what);
  auto webviews = string_list(data, "webviews", what);
  auto permissions = string_list(data, "permissions", what);
  if (!windows) return fail(windows.error());
  if (!webviews) return fail(webviews.error());
  if (!permissions) return fail(permissions.error());
  // entry_matches accepts a call when either list matches, so one non-empty list is enough, while
  // an entry with both empty could never match.
  if (windows->empty() && webviews->empty()) return fail(what + " names no window and no web view");
  capability.windows = std::move(*windows);
  capability.webviews = std::move(*webviews);
  capability.permissions = std::move(*permissions);
  return capability;
}

}  // namespace tessfold::acl::gen
