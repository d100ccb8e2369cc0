#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "acl/model.hpp"

namespace tessfold::acl::gen {

// A grant of permission sets to windows and web views. Only the application's own origin can
// be granted: the data has no way to name remote pages.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;
};

struct LoadedManifest {
  Manifest manifest;
  bool application = false;  // the application's own manifest rather than a plugin's
};

tl::expected<nlohmann::json, std::string> read_json_file(const std::filesystem::path& path);

// Builds one manifest from its data file. Every listed command gets an "allow-" and a "deny-"
// permission by rule; the file adds the permissions outside the rule. Fails on unknown fields,
// repeated permissions and permissions that name a command the manifest does not list.
tl::expected<LoadedManifest, std::string> load_manifest(const nlohmann::json& data);

tl::expected<Capability, std::string> load_capability(const nlohmann::json& data);

}  // namespace tessfold::acl::gen
