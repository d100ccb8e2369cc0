#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// The access-control data as the running program keeps it. The build-time generator fills the
// same types from the JSON data in this folder, so both sides agree on one shape.
namespace tessfold::acl {

// One permission of a plugin: the commands it allows or denies, and optional scope values that
// the plugin reads (the opener's URL patterns, for example).
struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;

  friend bool operator==(const Permission&, const Permission&) = default;
};

// A named group of permissions. A member of the same manifest is named bare ("allow-title"), a
// member of another manifest by its full identifier ("core:path:default").
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;

  friend bool operator==(const PermissionSet&, const PermissionSet&) = default;
};

// Everything one plugin namespace ("core:window", "opener", ...) offers.
struct Manifest {
  std::string key;
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

using Manifests = std::map<std::string, Manifest, std::less<>>;

enum class ContextKind { local, remote };

// Where a granted call may come from: the application's own origin, or remote pages whose URL
// fits a wildcard pattern.
struct ExecutionContext {
  ContextKind kind = ContextKind::local;
  std::string url_pattern;  // remote contexts only

  friend bool operator==(const ExecutionContext&, const ExecutionContext&) = default;
};

// One grant of one command. The call's web view must match one of `webviews`, or its window
// one of `windows`.
struct ResolvedEntry {
  ExecutionContext context;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;

  friend bool operator==(const ResolvedEntry&, const ResolvedEntry&) = default;
};

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;

  friend bool operator==(const Scope&, const Scope&) = default;
};

// The capability in expanded form: the only data a call is checked against.
struct ResolvedTable {
  // Full command name ("plugin:window|title") to its grants. Denied entries win over allowed ones.
  std::map<std::string, std::vector<ResolvedEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<ResolvedEntry>, std::less<>> denied;
  // Plugin name ("opener") to the scope values its permissions contribute.
  std::map<std::string, Scope, std::less<>> global_scopes;
  // When the application has a permission manifest of its own, its bare commands need a grant
  // too.
  bool has_app_manifest = false;

  friend bool operator==(const ResolvedTable&, const ResolvedTable&) = default;
};

}  // namespace tessfold::acl
