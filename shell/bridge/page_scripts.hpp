#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace casement {

// One script injected into every document before the page's own scripts.
struct PageScript {
  std::string source;
  bool main_frame_only = true;
};

// What the bridge scripts of one web view are made from. Native values reach script text
// only through the JSON encoder.
struct PageScriptInputs {
  std::string_view invoke_key;
  std::string_view window_label;
  std::string_view webview_label;
  bool freeze_prototype = false;
  nlohmann::json pattern;  // {"pattern": "brownfield"}
  bool use_https_scheme = false;
  // Each plugin's own script, in plugin registry order; wrapped in a function of its own.
  std::vector<PageScript> plugin_scripts;
  // The global scripts of the application context, in table order.
  std::vector<std::string_view> global_scripts;
};

// Every script of one document, in injection order: marker, transport, metadata,
// initialisation bundle, the plugins' scripts, the global scripts.
std::vector<PageScript> page_scripts(const PageScriptInputs& inputs);

// A script's text for an engine that injects every script into every frame (WebView2): a
// main-frame-only script is guarded so that it does nothing in a frame. The scripts declare no
// top-level names, so the block changes nothing else.
std::string every_frame_source(const PageScript& script);

// The global API scripts in injection order: the core API bundle that creates
// `window.__CASEMENT__`, the dialog script and the opener script. Constant data.
std::vector<std::string_view> global_api_scripts();

// The built-in plugins' page scripts.
std::string drag_region_script();
std::string path_script(std::string_view separator, std::string_view delimiter);
std::string link_click_script();

}  // namespace casement
