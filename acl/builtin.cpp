/*
 * Converts the constant tables behind acl/generated_data.hpp into the owning strings, maps and
 * JSON values that an Authority works on. builtin_manifests and builtin_table each build a fresh
 * copy, and make_authority moves one of each into a new Authority together with the sink. Scope
 * lists are stored as JSON text and are parsed here on each build.
 */
#include "acl/builtin.hpp"

#include "acl/generated_data.hpp"

namespace tessfold::acl {
namespace {

std::vector<std::string> to_strings(data::Names names) {
  return {names.begin(), names.end()};
}

// The generator wrote these texts with a JSON writer, so they always parse.
std::vector<nlohmann::json> to_values(std::string_view json_array) {
  return nlohmann::json::parse(json_array).get<std::vector<nlohmann::json>>();
}

// Absent and empty stay distinct: nullopt remains nullopt, while the text "[]" becomes an empty
// vector.
std::optional<std::vector<nlohmann::json>> to_values(std::optional<std::string_view> json_array) {
  if (!json_array) return std::nullopt;
  return to_values(*json_array);
}

PermissionSet to_set(const data::PermissionSetData& set) {
  return {std::string(set.identifier), std::string(set.description), to_strings(set.permissions)};
}

Permission to_permission(const data::PermissionData& p) {
  std::optional<std::string> description;
  if (p.description) description = std::string(*p.description);
  return {std::string(p.identifier),   std::move(description),   to_strings(p.commands_allow),
          to_strings(p.commands_deny), to_values(p.scope_allow), to_values(p.scope_deny)};
}

Manifest to_manifest(const data::ManifestData& m) {
  Manifest manifest{std::string(m.key), std::nullopt, {}, {}};
  if (m.default_set != nullptr) manifest.default_set = to_set(*m.default_set);
  for (const auto& set : m.permission_sets)
    manifest.permission_sets.emplace(set.identifier, to_set(set));
  for (const auto& p : m.permissions) manifest.permissions.emplace(p.identifier, to_permission(p));
  return manifest;
}

std::map<std::string, std::vector<ResolvedEntry>, std::less<>> to_entries(
    std::span<const data::EntryData> rows) {
  std::map<std::string, std::vector<ResolvedEntry>, std::less<>> part;
  for (const auto& row : rows) {
    // Rows that repeat a command gather under one key in row order, so two rows for
    // "plugin:window|title" give one key with two entries. A row carries no context, so each entry
    // gets the local one with an empty URL pattern; remote origins therefore never match a
    // built-in entry.
    part[std::string(row.command)].push_back(
        {{ContextKind::local, {}}, to_strings(row.windows), to_strings(row.webviews)});
  }
  return part;
}

}  // namespace

Manifests builtin_manifests() {
  Manifests manifests;
  for (const auto& m : data::manifests()) manifests.emplace(m.key, to_manifest(m));
  return manifests;
}

ResolvedTable builtin_table() {
  const data::TableData data = data::resolved_table();
  ResolvedTable table;
  table.allowed = to_entries(data.allowed);
  table.denied = to_entries(data.denied);
  for (const auto& scope : data.global_scopes) {
    table.global_scopes.emplace(scope.plugin, Scope{to_values(scope.allow), to_values(scope.deny)});
  }
  table.has_app_manifest = data.has_app_manifest;
  return table;
}

Authority make_authority(DiagnosticSink sink) {
  return Authority(builtin_manifests(), builtin_table(), std::move(sink));
}

}  // namespace tessfold::acl
