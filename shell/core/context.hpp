#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "acl/authority.hpp"
#include "config/app_configuration.hpp"
#include "shell/bridge/assets.hpp"

namespace casement {

// An RGBA image borrowed from constant data: 4 bytes a pixel, rows top to bottom.
struct IconRef {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Everything the application brings from its build, assembled once before the shell starts
// and moved whole into it. Read-only afterwards.
struct Context {
  tessfold::config::AppConfiguration config;
  tessfold::config::PackageDescription package;
  std::unique_ptr<Assets> assets;
  IconRef default_window_icon;
  // The permission manifests and the resolved command table every call is checked against.
  std::unique_ptr<tessfold::acl::Authority> authority;
  // Scripts injected into every document after the bridge scripts, in order.
  std::vector<std::string_view> global_scripts;
};

}  // namespace casement
