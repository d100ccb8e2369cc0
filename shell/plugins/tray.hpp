#pragma once

#include <memory>
#include <string>

#include "shell/platform/menu_platform.hpp"
#include "shell/core/plugin.hpp"
#include "shell/plugins/menu.hpp"
#include "shell/core/resources.hpp"

namespace casement {

// The "tray" plugin: icons in the desktop's tray as resources in `resources`, each with a
// page-chosen id that is unique among the live icons. `application_id` tells the desktop
// whose icons they are.
std::unique_ptr<Plugin> make_tray_plugin(ResourceTable& resources, TrayPlatform& tray,
                                         std::string application_id);

}  // namespace casement
