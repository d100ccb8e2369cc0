// Prints the page scripts that page_scripts() assembles, as a JSON array of
// {"source", "mainFrameOnly"}, so the node tests can run exactly what the shell injects.
// Usage: casement_page_scripts_dump '<inputs as JSON>'
//   {"invokeKey", "windowLabel", "webviewLabel", "freezePrototype", "pattern",
//    "useHttpsScheme", "plugins": ["drag_region" | "path" | "link_click", ...],
//    "pathSep", "pathDelimiter", "globalScripts": ["...", ...],
//    "everyFrame": true to print the sources an engine that injects into every frame gets}
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/bridge/page_scripts.hpp"

namespace {

casement::PageScript plugin_script(const std::string& name, const nlohmann::json& in) {
  if (name == "drag_region") {
    return {casement::drag_region_script(), true};
  }
  if (name == "path") {
    return {casement::path_script(in.value("pathSep", "/"), in.value("pathDelimiter", ":")), true};
  }
  return {casement::link_click_script(), true};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: casement_page_scripts_dump '<inputs as JSON>'\n";
    return 2;
  }
  const auto in = nlohmann::json::parse(argv[1], nullptr, false);
  if (in.is_discarded()) {
    std::cerr << "inputs are not JSON\n";
    return 2;
  }
  const std::string key = in.value("invokeKey", "");
  const std::string window_label = in.value("windowLabel", "main");
  const std::string webview_label = in.value("webviewLabel", "main");
  const std::vector<std::string> globals = in.value("globalScripts", std::vector<std::string>{});

  casement::PageScriptInputs inputs{
      .invoke_key = key,
      .window_label = window_label,
      .webview_label = webview_label,
      .freeze_prototype = in.value("freezePrototype", false),
      .pattern = in.value("pattern", nlohmann::json{{"pattern", "brownfield"}}),
      .use_https_scheme = in.value("useHttpsScheme", false),
      .plugin_scripts = {},
      .global_scripts = {}};
  for (const auto& name : in.value("plugins", std::vector<std::string>{})) {
    inputs.plugin_scripts.push_back(plugin_script(name, in));
  }
  for (const auto& global : globals) {
    inputs.global_scripts.emplace_back(global);
  }

  const bool every_frame = in.value("everyFrame", false);
  auto out = nlohmann::json::array();
  for (const auto& script : casement::page_scripts(inputs)) {
    out.push_back({{"source", every_frame ? casement::every_frame_source(script) : script.source},
                   {"mainFrameOnly", script.main_frame_only}});
  }
  std::cout << out.dump() << '\n';
  return 0;
}
