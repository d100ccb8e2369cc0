#pragma once

#include <memory>
#include <vector>

#include "shell/plugin.hpp"

namespace tessfold::config {
struct AppConfiguration;
struct PackageDescription;
}  // namespace tessfold::config

namespace casement {

// The shell's own plugins, in registry order. Their page scripts are injected in this order.
std::vector<std::unique_ptr<Plugin>> builtin_plugins(const tessfold::config::AppConfiguration& config,
                                                     const tessfold::config::PackageDescription& package);

}  // namespace casement
