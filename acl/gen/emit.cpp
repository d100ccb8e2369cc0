#include "acl/gen/emit.hpp"

#include <map>
#include <sstream>
#include <string_view>
#include <vector>

namespace tessfold::acl::gen {
namespace {

// A string_view literal. Bytes outside printable ASCII become three-digit octal escapes, which
// cannot run into the next character the way hex escapes can.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += '\\';
      out += static_cast<char>('0' + (byte >> 6));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
    }
  }
  return out + "\"sv";
}

std::string json_literal(const std::vector<nlohmann::json>& values) {
  return literal(nlohmann::json(values).dump());
}

std::string optional_json(const std::optional<std::vector<nlohmann::json>>& values) {
  return values ? json_literal(*values) : "std::nullopt";
}

// Writes named constant arrays ahead of the tables that refer to them. C++ has no empty
// arrays, so an empty list is written as an empty span instead of a name. Equal name lists
// share one array.
class Writer {
 public:
  std::string names(const std::vector<std::string>& items) {
    if (items.empty()) return "Names{}";
    if (const auto known = m_name_lists.find(items); known != m_name_lists.end())
      return known->second;
    const std::string name = next("names");
    m_name_lists.emplace(items, name);
    m_out << "constexpr std::string_view " << name << "[] = {";
    for (std::size_t i = 0; i < items.size(); ++i)
      m_out << (i > 0 ? ", " : "") << literal(items[i]);
    m_out << "};\n";
    return name;
  }

  // Emits the rows as an array of `type` and returns the array's name, or an empty span.
  std::string array(std::string_view type, const std::vector<std::string>& rows) {
    if (rows.empty()) return "std::span<const " + std::string(type) + ">{}";
    const std::string name = next("table");
    m_out << "constexpr " << type << " " << name << "[] = {\n";
    for (const std::string& row : rows) m_out << "    " << row << ",\n";
    m_out << "};\n";
    return name;
  }

  std::string set(const PermissionSet& set) {
    return "PermissionSetData{" + literal(set.identifier) + ", " + literal(set.description) + ", " +
           names(set.permissions) + "}";
  }

  std::string default_set(const std::optional<PermissionSet>& set) {
    if (!set) return "nullptr";
    const std::string name = next("default_set");
    const std::string value = this->set(*set);
    m_out << "constexpr PermissionSetData " << name << " = " << value << ";\n";
    return "&" + name;
  }

  std::string permission(const Permission& p) {
    const std::string description = p.description ? literal(*p.description) : "std::nullopt";
    return "PermissionData{" + literal(p.identifier) + ", " + description + ", " +
           names(p.commands_allow) + ", " + names(p.commands_deny) + ", " +
           optional_json(p.scope_allow) + ", " + optional_json(p.scope_deny) + "}";
  }

  std::string manifest(const Manifest& manifest) {
    std::vector<std::string> sets;
    for (const auto& [name, set] : manifest.permission_sets) sets.push_back(this->set(set));
    std::vector<std::string> permissions;
    for (const auto& [name, p] : manifest.permissions) permissions.push_back(permission(p));
    const std::string default_set = this->default_set(manifest.default_set);
    const std::string set_table = array("PermissionSetData", sets);
    const std::string permission_table = array("PermissionData", permissions);
    return "ManifestData{" + literal(manifest.key) + ", " + default_set + ", " + set_table + ", " +
           permission_table + "}";
  }

  std::string entries(const std::map<std::string, std::vector<ResolvedEntry>, std::less<>>& part) {
    std::vector<std::string> rows;
    for (const auto& [command, entries] : part) {
      for (const ResolvedEntry& entry : entries) {
        rows.push_back("EntryData{" + literal(command) + ", " + names(entry.windows) + ", " +
                       names(entry.webviews) + "}");
      }
    }
    return array("EntryData", rows);
  }

  std::string scopes(const std::map<std::string, Scope, std::less<>>& scopes) {
    std::vector<std::string> rows;
    for (const auto& [plugin, scope] : scopes) {
      rows.push_back("ScopeData{" + literal(plugin) + ", " + json_literal(scope.allow) + ", " +
                     json_literal(scope.deny) + "}");
    }
    return array("ScopeData", rows);
  }

  std::string text() const { return m_out.str(); }

 private:
  std::string next(std::string_view prefix) {
    return std::string(prefix) + std::to_string(m_counter++);
  }

  std::ostringstream m_out;
  std::map<std::vector<std::string>, std::string> m_name_lists;
  int m_counter = 0;
};

}  // namespace

std::string emit_source(const Manifests& manifests, const ResolvedTable& table) {
  Writer writer;
  std::vector<std::string> manifest_rows;
  for (const auto& [key, manifest] : manifests) manifest_rows.push_back(writer.manifest(manifest));
  const std::string manifest_table = writer.array("ManifestData", manifest_rows);
  const std::string allowed = writer.entries(table.allowed);
  const std::string denied = writer.entries(table.denied);
  const std::string scopes = writer.scopes(table.global_scopes);

  std::ostringstream out;
  out << "// Written by acl-gen from the permission data in acl/. Do not edit.\n"
      << "#include \"acl/generated_data.hpp\"\n\n"
      << "namespace tessfold::acl::data {\n"
      << "namespace {\n\n"
      << "using namespace std::string_view_literals;\n\n"
      << writer.text() << "\n}  // namespace\n\n"
      << "std::span<const ManifestData> manifests() { return " << manifest_table << "; }\n\n"
      << "TableData resolved_table() {\n"
      << "  return TableData{" << allowed << ", " << denied << ", " << scopes << ", "
      << (table.has_app_manifest ? "true" : "false") << "};\n"
      << "}\n\n"
      << "}  // namespace tessfold::acl::data\n";
  return out.str();
}

}  // namespace tessfold::acl::gen
