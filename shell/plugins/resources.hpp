#pragma once

#include <memory>
#include <string>

#include "shell/core/plugin.hpp"
#include "shell/core/resources.hpp"

namespace casement {

// The text a page gets for a resource id that names nothing: never made, or already closed.
std::string resource_not_found(ResourceId id);

// The "resources" plugin: `close` {rid} releases any resource a page holds by id.
std::unique_ptr<Plugin> make_resources_plugin(ResourceTable& resources);

}  // namespace casement
