#include "shell/bridge/page_scripts.hpp"

#include <array>
#include <utility>

#include "scripts/embedded.hpp"

namespace casement {
namespace {

// How the engine reaches a custom scheme S: WebKitGTK serves `S://localhost/` itself,
// WebView2 reaches custom schemes only as `http(s)://S.localhost/`. Both the transport
// endpoint and convertFileSrc follow this one value.
enum class CustomSchemeForm { scheme, subdomain };
#ifdef _WIN32
constexpr CustomSchemeForm custom_scheme_form = CustomSchemeForm::subdomain;
#else
constexpr CustomSchemeForm custom_scheme_form = CustomSchemeForm::scheme;
#endif

struct Substitution {
  std::string_view placeholder;
  std::string value;
};

// JSON is the only way a native value enters script text. Invalid UTF-8 is replaced rather
// than thrown: a label is no reason to leave a page without its bridge.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One pass over the template, so text that a substitution brings in is never searched for
// placeholders itself.
template <std::size_t N>
std::string fill(std::string_view text, const std::array<Substitution, N>& substitutions) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Substitution* found = nullptr;
    for (const auto& substitution : substitutions) {
      if (text.substr(pos).starts_with(substitution.placeholder)) {
        found = &substitution;
        break;
      }
    }
    if (found != nullptr) {
      out += found->value;
      pos += found->placeholder.size();
    } else {
      out += text[pos];
      ++pos;
    }
  }
  return out;
}

// How this engine reaches the custom schemes. The transport and convertFileSrc each get these
// values, so the transport's endpoint never depends on a member a page can replace.
Substitution custom_scheme_form_value() {
  return {"__CASEMENT_CUSTOM_SCHEME_FORM__",
          json_text(custom_scheme_form == CustomSchemeForm::subdomain ? "subdomain" : "scheme")};
}

Substitution web_scheme_value(bool use_https_scheme) {
  return {"__CASEMENT_WEB_SCHEME__", json_text(use_https_scheme ? "https" : "http")};
}

std::string transport_script(std::string_view invoke_key, bool use_https_scheme) {
  return fill(scripts::transport,
              std::array{Substitution{"__CASEMENT_INVOKE_KEY__", json_text(invoke_key)},
                         custom_scheme_form_value(), web_scheme_value(use_https_scheme)});
}

std::string metadata_script(std::string_view window_label, std::string_view webview_label) {
  const nlohmann::json metadata = {{"currentWindow", {{"label", window_label}}},
                                   {"currentWebview", {{"label", webview_label}}}};
  return fill(scripts::metadata,
              std::array{Substitution{"__CASEMENT_METADATA__", json_text(metadata)}});
}

std::string core_script(bool use_https_scheme) {
  return fill(scripts::bundle_core,
              std::array{custom_scheme_form_value(), web_scheme_value(use_https_scheme)});
}

std::string initialisation_bundle(const PageScriptInputs& inputs) {
  std::string bundle;
  if (inputs.freeze_prototype) {
    bundle += scripts::bundle_freeze;
    bundle += '\n';
  }
  bundle += fill(scripts::bundle_pattern,
                 std::array{Substitution{"__CASEMENT_PATTERN__", json_text(inputs.pattern)}});
  bundle += '\n';
  bundle += scripts::bundle_router;
  bundle += '\n';
  bundle += core_script(inputs.use_https_scheme);
  bundle += '\n';
  bundle += scripts::bundle_event;
  return bundle;
}

// Each plugin's script runs in a function of its own, so its names stay out of the page.
PageScript wrapped(const PageScript& script) {
  return {"(function () {\n" + script.source + "\n})();\n", script.main_frame_only};
}

}  // namespace

std::vector<PageScript> page_scripts(const PageScriptInputs& inputs) {
  std::vector<PageScript> out;
  out.reserve(4 + inputs.plugin_scripts.size() + inputs.global_scripts.size());
  out.push_back({std::string(scripts::marker), true});
  out.push_back({transport_script(inputs.invoke_key, inputs.use_https_scheme), true});
  out.push_back({metadata_script(inputs.window_label, inputs.webview_label), true});
  out.push_back({initialisation_bundle(inputs), true});
  for (const auto& script : inputs.plugin_scripts) {
    out.push_back(wrapped(script));
  }
  for (const auto global : inputs.global_scripts) {
    out.push_back({std::string(global), true});
  }
  return out;
}

std::string every_frame_source(const PageScript& script) {
  if (!script.main_frame_only) return script.source;
  return "if (window.top === window) {\n" + script.source + "\n}\n";
}

std::vector<std::string_view> global_api_scripts() {
  return {scripts::global_core_api, scripts::global_dialog, scripts::global_opener};
}

std::string drag_region_script() {
  return std::string(scripts::plugins_drag_region);
}

std::string path_script(std::string_view separator, std::string_view delimiter) {
  return fill(scripts::plugins_path,
              std::array{Substitution{"__CASEMENT_PATH_SEP__", json_text(separator)},
                         Substitution{"__CASEMENT_PATH_DELIMITER__", json_text(delimiter)}});
}

std::string link_click_script() {
  return std::string(scripts::plugins_link_click);
}

}  // namespace casement
