#pragma once

#include <string_view>

// The page scripts of scripts/, as they ship (without comments and whitespace). Placeholders
// such as __CASEMENT_INVOKE_KEY__ are still in them; shell/page_scripts.cpp fills them in.
namespace casement::scripts {

extern const std::string_view marker;
extern const std::string_view transport;
extern const std::string_view metadata;

// The initialisation bundle, in order.
extern const std::string_view bundle_freeze;
extern const std::string_view bundle_pattern;
extern const std::string_view bundle_router;
extern const std::string_view bundle_core;
extern const std::string_view bundle_event;

// Plugin scripts: function bodies, wrapped when they are injected.
extern const std::string_view plugins_drag_region;
extern const std::string_view plugins_path;
extern const std::string_view plugins_link_click;

// The global API scripts, injected as they stand: the core API bundle, then the dialog and
// opener scripts that add to the object it creates.
extern const std::string_view global_core_api;
extern const std::string_view global_dialog;
extern const std::string_view global_opener;

}  // namespace casement::scripts
