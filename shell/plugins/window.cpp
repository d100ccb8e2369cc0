/*
 * Answers page commands about live windows by finding the command in a table of query functions,
 * settling which window is meant, and running the query on it. The query's value or error text
 * then becomes the call's resolve or reject. The command is looked up before the label is decoded,
 * so an unknown command is turned down without an answer having been sent. The queries keep no
 * state between calls: what they need comes from the call and the window.
 */
#include "shell/plugins/window.hpp"

#include <map>
#include <optional>
#include <vector>

#include "shell/bridge/args.hpp"
#include "shell/bridge/page_scripts.hpp"

namespace casement {
namespace {

using Answer = tl::expected<nlohmann::json, std::string>;
// One command run against the window it names.
using Query = Answer (*)(const CommandCall& call, WindowHandle& window);

// A monitor without a name still carries the name key, set to null.
nlohmann::json monitor_json(const Monitor& monitor) {
  return {
      {"name", monitor.name ? nlohmann::json(*monitor.name) : nlohmann::json(nullptr)},
      {"size", monitor.size},
      {"position", monitor.position},
      {"workArea", {{"position", monitor.work_area_position}, {"size", monitor.work_area_size}}},
      {"scaleFactor", monitor.scale_factor}};
}

// Having no monitor is a successful answer of null, not an error.
nlohmann::json monitor_json(const std::optional<Monitor>& monitor) {
  return monitor ? monitor_json(*monitor) : nlohmann::json(nullptr);
}

// Decodes x before y, so when both are bad the page hears only about x.
Answer monitor_from_point(const CommandCall& call, WindowHandle& window) {
  auto x = arg_f64(call.payload, call.command, "x");
  if (!x) return tl::make_unexpected(x.error());
  auto y = arg_f64(call.payload, call.command, "y");
  if (!y) return tl::make_unexpected(y.error());
  return monitor_json(window.monitor_from_point(*x, *y));
}

Answer cursor_position(const CommandCall&, WindowHandle& window) {
  const auto position = window.cursor_position();
  // Unlike a missing monitor, a missing pointer rejects the call.
  if (!position) return tl::make_unexpected(std::string("no pointer device on this display"));
  return nlohmann::json{{"x", position->x}, {"y", position->y}};
}

// The state is a template argument because Query is a plain function pointer and has no room for a
// captured value.
template <WindowState state>
Answer window_state(const CommandCall&, WindowHandle& window) {
  return window.is(state);
}

// Built on the first call and shared afterwards. The keys are views of string literals, so they
// stay valid; a key made from a temporary string would dangle. Lambdas here must capture nothing,
// or they no longer convert to Query.
const std::map<std::string_view, Query>& queries() {
  static const std::map<std::string_view, Query> table = {
      {"title", [](const CommandCall&, WindowHandle& w) -> Answer { return w.title(); }},
      {"scale_factor",
       [](const CommandCall&, WindowHandle& w) -> Answer { return w.scale_factor(); }},
      {"theme",
       [](const CommandCall&, WindowHandle& w) -> Answer {
         return w.theme() == Theme::dark ? "dark" : "light";
       }},
      {"inner_position",
       [](const CommandCall&, WindowHandle& w) -> Answer { return w.inner_position(); }},
      {"outer_position",
       [](const CommandCall&, WindowHandle& w) -> Answer { return w.outer_position(); }},
      {"inner_size", [](const CommandCall&, WindowHandle& w) -> Answer { return w.inner_size(); }},
      {"outer_size", [](const CommandCall&, WindowHandle& w) -> Answer { return w.outer_size(); }},
      {"current_monitor",
       [](const CommandCall&, WindowHandle& w) -> Answer {
         return monitor_json(w.current_monitor());
       }},
      {"primary_monitor",
       [](const CommandCall&, WindowHandle& w) -> Answer {
         return monitor_json(w.primary_monitor());
       }},
      {"available_monitors",
       [](const CommandCall&, WindowHandle& w) -> Answer {
         // Starts as an array because a default JSON value is null: with no monitors the page gets
         // [] and can still iterate.
         nlohmann::json list = nlohmann::json::array();
         for (const Monitor& monitor : w.available_monitors())
           list.push_back(monitor_json(monitor));
         return list;
       }},
      {"monitor_from_point", monitor_from_point},
      {"cursor_position", cursor_position},
      {"is_fullscreen", window_state<WindowState::fullscreen>},
      {"is_minimized", window_state<WindowState::minimized>},
      {"is_maximized", window_state<WindowState::maximized>},
      {"is_focused", window_state<WindowState::focused>},
      {"is_decorated", window_state<WindowState::decorated>},
      {"is_resizable", window_state<WindowState::resizable>},
      {"is_maximizable", window_state<WindowState::maximizable>},
      {"is_minimizable", window_state<WindowState::minimizable>},
      {"is_closable", window_state<WindowState::closable>},
      {"is_visible", window_state<WindowState::visible>},
      {"is_enabled", window_state<WindowState::enabled>},
      {"is_always_on_top", window_state<WindowState::always_on_top>},
      // The drag region's double click; answered at once, the window manager maximises later.
      {"internal_toggle_maximize",
       [](const CommandCall&, WindowHandle& w) -> Answer {
         w.toggle_maximize();
         return nullptr;
       }},
  };
  return table;
}

class WindowPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  // Drag regions belong to the window's own document, not to its frames.
  std::optional<PageScript> page_script() const override {
    return PageScript{drag_region_script(), true};
  }

  bool handle(const CommandCall& call) override {
    // Handled ahead of the table because it concerns no single window, so a label argument is not
    // even read.
    if (call.command == "get_all_windows") {
      nlohmann::json labels = nlohmann::json::array();
      for (WindowHandle* window : call.runtime.windows()) labels.push_back(window->label());
      call.resolve(std::move(labels));
      return true;
    }
    const auto query = queries().find(call.command);
    // False leaves the call unanswered; past this point each path resolves or rejects it once and
    // returns true.
    if (query == queries().end()) return false;
    auto label = label_argument(call, call.window_label);
    if (!label) {
      call.reject(label.error());
      return true;
    }
    WindowHandle* window = call.runtime.window(*label);
    if (window == nullptr) {
      call.reject("window not found");
      return true;
    }
    auto answer = query->second(call, *window);
    // Tests whether the query succeeded, not what it returned: is_minimized giving false still
    // resolves, with false.
    if (answer) {
      call.resolve(std::move(*answer));
    } else {
      call.reject(std::move(answer.error()));
    }
    return true;
  }
};

}  // namespace

// The JSON library finds this overload through the argument's namespace, so it must stay outside
// the unnamed one. A position of 10, 20 becomes {"x": 10, "y": 20}.
void to_json(nlohmann::json& json, const PhysicalPosition& position) {
  json = {{"x", position.x}, {"y", position.y}};
}

void to_json(nlohmann::json& json, const PhysicalSize& size) {
  json = {{"width", size.width}, {"height", size.height}};
}

tl::expected<std::string, std::string> label_argument(const CommandCall& call,
                                                      std::string_view fallback) {
  // An absent label is not an error here; only a failed decoding is. The fallback is copied into
  // the result, which therefore outlives the view passed in.
  auto label = arg_optional_string(call.payload, call.command, "label");
  if (!label) return tl::make_unexpected(std::move(label.error()));
  // The drag region and other page scripts address their own window without naming it.
  return label->value_or(std::string(fallback));
}

std::unique_ptr<Plugin> make_window_plugin() {
  return std::make_unique<WindowPlugin>();
}

}  // namespace casement
