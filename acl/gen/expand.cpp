/*
 * Resolves permission references across the manifests and flattens what a capability reaches into
 * a ResolvedTable. Walker does the searching for both entry points: validate_sets runs it over
 * every set just for its errors, while expand starts from the capability's references and hands
 * each permission reached to apply. The walker's lists and the resolved targets point into the
 * Manifests passed in, so that object must stay alive and unchanged until the call ends.
 */
#include "acl/gen/expand.hpp"

#include <algorithm>
#include <string_view>
#include <variant>
#include <vector>

#include "acl/gen/messages.hpp"

namespace tessfold::acl::gen {
namespace {

using Target = std::variant<const Permission*, const PermissionSet*>;

// The manifest is the one that holds the target, not the one that made the reference: bare names
// inside a set are looked up there.
struct Resolved {
  const Manifest* manifest;
  Target target;
};

// "core:window:default" names the set "default" of "core:window"; a bare name ("allow-title")
// belongs to the manifest that lists it.
tl::expected<Resolved, std::string> resolve(const Manifests& manifests, std::string_view reference,
                                            const Manifest* within, std::string_view what) {
  // The last colon splits the reference because manifest keys may hold colons themselves:
  // "core:window:allow-title" gives key "core:window" and name "allow-title".
  const auto colon = reference.rfind(':');
  const Manifest* manifest = within;
  std::string_view name = reference;
  if (colon != std::string_view::npos) {
    const auto found = manifests.find(reference.substr(0, colon));
    if (found == manifests.end()) {
      return fail(std::string(what) + " names unknown manifest " +
                  in_quotes(reference.substr(0, colon)) + " in " + in_quotes(reference));
    }
    manifest = &found->second;
    name = reference.substr(colon + 1);
  } else if (manifest == nullptr) {
    return fail(std::string(what) + ": " + in_quotes(reference) + " does not name its manifest");
  }
  // Without a default set the name falls through to the ordinary lookups and ends in the error
  // below.
  if (name == "default" && manifest->default_set)
    return Resolved{manifest, &*manifest->default_set};
  if (const auto set = manifest->permission_sets.find(name);
      set != manifest->permission_sets.end()) {
    return Resolved{manifest, &set->second};
  }
  if (const auto permission = manifest->permissions.find(name);
      permission != manifest->permissions.end()) {
    return Resolved{manifest, &permission->second};
  }
  return fail(std::string(what) + " names unknown permission or set " + in_quotes(name) +
              " of manifest " + in_quotes(manifest->key));
}

// The last segment of the key: "core:window" becomes "window", and a key without a colon is
// returned whole. The result is a view into the key.
std::string_view plugin_name(std::string_view manifest_key) {
  const auto colon = manifest_key.rfind(':');
  return colon == std::string_view::npos ? manifest_key : manifest_key.substr(colon + 1);
}

// Walks permission references depth-first, in stored order, and records every permission
// reached once.
class Walker {
 public:
  explicit Walker(const Manifests& manifests) : m_manifests(manifests) {}

  tl::expected<void, std::string> visit(std::string_view reference, const Manifest* within,
                                        const std::string& what) {
    auto resolved = resolve(m_manifests, reference, within, what);
    if (!resolved) return fail(resolved.error());
    if (const auto* permission = std::get_if<const Permission*>(&resolved->target)) {
      // Permissions are compared by address, which identifies them because each is stored once in
      // its manifest. The list keeps the order of first reach, and apply later follows that order.
      const bool first_time =
          std::none_of(m_reached.begin(), m_reached.end(),
                       [&](const auto& seen) { return seen.second == *permission; });
      if (first_time) m_reached.emplace_back(resolved->manifest, *permission);
      return {};
    }
    const PermissionSet* set = std::get<const PermissionSet*>(resolved->target);
    // m_open holds only the sets on the path from the starting reference down to this one. If A
    // lists B and C and both list D, D is walked twice without error, since it was popped in
    // between; if D listed A, A would still be open and the walk would fail instead of recursing
    // forever.
    if (std::find(m_open.begin(), m_open.end(), set) != m_open.end()) {
      return fail("permission set " + in_quotes(resolved->manifest->key + ":" + set->identifier) +
                  " includes itself");
    }
    m_open.push_back(set);
    const std::string member_of =
        "permission set " + in_quotes(resolved->manifest->key + ":" + set->identifier);
    for (const std::string& member : set->permissions) {
      // An error returns without popping m_open, so a walker is finished after its first failure;
      // the callers return at once.
      if (auto ok = visit(member, resolved->manifest, member_of); !ok) return ok;
    }
    m_open.pop_back();
    return {};
  }

  const std::vector<std::pair<const Manifest*, const Permission*>>& reached() const {
    return m_reached;
  }

 private:
  const Manifests& m_manifests;
  std::vector<const PermissionSet*> m_open;
  std::vector<std::pair<const Manifest*, const Permission*>> m_reached;
};

// Two permissions that allow the same command would add identical entries, because the whole
// capability shares one entry; the search keeps a single copy.
void add_entry(std::map<std::string, std::vector<ResolvedEntry>, std::less<>>& part,
               std::string command, const ResolvedEntry& entry) {
  auto& entries = part[std::move(command)];
  if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
}

void apply(ResolvedTable& table, const Manifest& manifest, const Permission& permission,
           const ResolvedEntry& entry, bool application) {
  const std::string_view plugin = plugin_name(manifest.key);
  // Must match what parse_command_name splits at run time: "title" of "core:window" becomes
  // "plugin:window|title", while a command of the application stays "title".
  const auto full_name = [&](const std::string& command) {
    return application ? command : "plugin:" + std::string(plugin) + "|" + command;
  };
  for (const std::string& command : permission.commands_allow) {
    add_entry(table.allowed, full_name(command), entry);
  }
  for (const std::string& command : permission.commands_deny) {
    add_entry(table.denied, full_name(command), entry);
  }
  // Values of several permissions are appended in reach order, without removing duplicates. A list
  // that is present but empty still creates the plugin's Scope, so Authority::global_scope then
  // returns a pointer to an empty scope instead of null.
  if (permission.scope_allow || permission.scope_deny) {
    Scope& scope = table.global_scopes[std::string(plugin)];
    if (permission.scope_allow) {
      scope.allow.insert(scope.allow.end(), permission.scope_allow->begin(),
                         permission.scope_allow->end());
    }
    if (permission.scope_deny) {
      scope.deny.insert(scope.deny.end(), permission.scope_deny->begin(),
                        permission.scope_deny->end());
    }
  }
}

}  // namespace

// Covers sets that no capability reaches, which expand alone would not notice. References are
// built with the full key, so no enclosing manifest is needed at the start.
tl::expected<void, std::string> validate_sets(const Manifests& manifests) {
  for (const auto& [key, manifest] : manifests) {
    Walker walker(manifests);
    if (manifest.default_set) {
      if (auto ok = walker.visit(key + ":default", nullptr, "manifest " + in_quotes(key)); !ok)
        return ok;
    }
    for (const auto& [name, set] : manifest.permission_sets) {
      if (auto ok = walker.visit(key + ":" + name, nullptr, "manifest " + in_quotes(key)); !ok)
        return ok;
    }
  }
  return {};
}

tl::expected<ResolvedTable, std::string> expand(const Manifests& manifests,
                                                const Capability& capability,
                                                const std::set<std::string>& application_keys) {
  Walker walker(manifests);
  const std::string what = "capability " + in_quotes(capability.identifier);
  for (const std::string& reference : capability.permissions) {
    if (auto ok = walker.visit(reference, nullptr, what); !ok) return fail(ok.error());
  }
  ResolvedTable table;
  // Depends on the keys passed in, not on what the capability grants: once the application has a
  // manifest, Authority::check refuses application commands that have no entry.
  table.has_app_manifest = !application_keys.empty();
  const ResolvedEntry entry{{ContextKind::local, {}}, capability.windows, capability.webviews};
  for (const auto& [manifest, permission] : walker.reached()) {
    apply(table, *manifest, *permission, entry, application_keys.contains(manifest->key));
  }
  return table;
}

}  // namespace tessfold::acl::gen
