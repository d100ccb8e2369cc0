#pragma once

#include <optional>
#include <span>
#include <string_view>

// The access-control data as acl-gen writes it: plain constants, turned into the model types of
// acl/model.hpp once at start-up. Scope values are kept as JSON text.
namespace tessfold::acl::data {

using Names = std::span<const std::string_view>;

struct PermissionData {
  std::string_view identifier;
  std::optional<std::string_view> description;
  Names commands_allow;
  Names commands_deny;
  std::optional<std::string_view> scope_allow;  // a JSON array
  std::optional<std::string_view> scope_deny;   // a JSON array
};

struct PermissionSetData {
  std::string_view identifier;
  std::string_view description;
  Names permissions;
};

struct ManifestData {
  std::string_view key;
  const PermissionSetData* default_set;  // null when the manifest has none
  std::span<const PermissionSetData> permission_sets;
  std::span<const PermissionData> permissions;
};

// Consecutive entries with the same command are that command's entries, in order. Every entry
// comes from the application's own origin.
struct EntryData {
  std::string_view command;
  Names windows;
  Names webviews;
};

struct ScopeData {
  std::string_view plugin;
  std::string_view allow;  // a JSON array
  std::string_view deny;   // a JSON array
};

struct TableData {
  std::span<const EntryData> allowed;
  std::span<const EntryData> denied;
  std::span<const ScopeData> global_scopes;
  bool has_app_manifest;
};

// Defined in the file that acl-gen writes.
std::span<const ManifestData> manifests();
TableData resolved_table();

}  // namespace tessfold::acl::data
