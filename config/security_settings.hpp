#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessfold::config {

// A content security policy: one policy text, or directive name to its sources.
using CspDirectives = std::map<std::string, std::vector<std::string>>;
using Csp = std::variant<std::string, CspDirectives>;

// Flag form: true forbids the shell to add to a configured policy. List form: directives
// the shell leaves alone.
using DangerousDisableAssetCspModification = std::variant<bool, std::vector<std::string>>;

struct HeaderConfig {
  std::optional<std::string> access_control_allow_credentials;
  std::optional<std::string> access_control_allow_headers;
  std::optional<std::string> access_control_allow_methods;
  std::optional<std::string> access_control_expose_headers;
  std::optional<std::string> access_control_max_age;
  std::optional<std::string> cross_origin_embedder_policy;
  std::optional<std::string> cross_origin_opener_policy;
  std::optional<std::string> cross_origin_resource_policy;
  std::optional<std::string> permissions_policy;
  std::optional<std::string> timing_allow_origin;
  std::optional<std::string> x_content_type_options;
};

struct FsScopeLists {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};
using FsScope = std::variant<std::vector<std::string>, FsScopeLists>;

struct AssetProtocolSettings {
  bool enable = false;
  FsScope scope = std::vector<std::string>{};
};

struct BrownfieldPattern {};
struct IsolationPattern {
  std::string dir;
};
using BridgePattern = std::variant<BrownfieldPattern, IsolationPattern>;

// The capability entries the security record may list; none in this product.
struct CapabilityEntry {
  std::string identifier;
};

struct SecuritySettings {
  std::optional<Csp> csp;
  std::optional<Csp> dev_csp;
  bool freeze_prototype = false;
  DangerousDisableAssetCspModification dangerous_disable_asset_csp_modification = false;
  std::optional<HeaderConfig> headers;
  AssetProtocolSettings asset_protocol;
  BridgePattern pattern = BrownfieldPattern{};
  std::vector<CapabilityEntry> capabilities;
};

}  // namespace tessfold::config
