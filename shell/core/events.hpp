#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace casement {

class Runtime;

// The names under which the shell reports a window's own events to its pages.
namespace window_event {
inline constexpr std::string_view resize = "casement://resize";
inline constexpr std::string_view move = "casement://move";
inline constexpr std::string_view close_requested = "casement://close-requested";
inline constexpr std::string_view destroyed = "casement://destroyed";
inline constexpr std::string_view focus = "casement://focus";
inline constexpr std::string_view blur = "casement://blur";
inline constexpr std::string_view scale_change = "casement://scale-change";
inline constexpr std::string_view theme_changed = "casement://theme-changed";
inline constexpr std::string_view window_created = "casement://window-created";
inline constexpr std::string_view webview_created = "casement://webview-created";
inline constexpr std::string_view drag_enter = "casement://drag-enter";
inline constexpr std::string_view drag_over = "casement://drag-over";
inline constexpr std::string_view drag_drop = "casement://drag-drop";
inline constexpr std::string_view drag_leave = "casement://drag-leave";
}  // namespace window_event

// Who an event is meant for, or who a listener wants to hear from. Any and App carry no
// label; the other kinds name a window, a web view or both by label.
struct EventTarget {
  enum class Kind { any, any_label, app, window, webview, webview_window };
  Kind kind = Kind::any;
  std::string label;

  static EventTarget any() { return {Kind::any, {}}; }
  static EventTarget app() { return {Kind::app, {}}; }
  static EventTarget any_label(std::string label) { return {Kind::any_label, std::move(label)}; }
  static EventTarget window(std::string label) { return {Kind::window, std::move(label)}; }
  static EventTarget webview(std::string label) { return {Kind::webview, std::move(label)}; }
  static EventTarget webview_window(std::string label) {
    return {Kind::webview_window, std::move(label)};
  }

  bool operator==(const EventTarget&) const = default;
};

// Reads a target as pages send it: {"kind": "Any"}, {"kind": "App"} or
// {"kind": "AnyLabel" | "Window" | "Webview" | "WebviewWindow", "label": "..."}. The error
// says what was wrong, in the words of the argument decoding texts.
tl::expected<EventTarget, std::string> parse_event_target(const nlohmann::json& value);

// Whether an event sent to `sent_to` reaches a listener that listens on `listening_on`.
// Any on either side matches everything; App matches App; the labelled kinds match when the
// labels are equal and the kinds share a role (window, web view), AnyLabel having every role.
bool target_matches(const EventTarget& sent_to, const EventTarget& listening_on);

// Event names are non-empty and made of ASCII letters, digits, '-', '/', ':' and '_'.
tl::expected<void, std::string> check_event_name(std::string_view name);

// The deepest payload a page may emit: arrays and objects nested this many levels. Events
// reach pages as script text, and the engine refuses to run a literal nested some thousands
// deep, so a deeper payload would be dropped after its emit had been answered; real payloads
// are a few levels deep.
inline constexpr std::size_t max_event_payload_depth = 128;

// Whether pages can be sent `payload`; the error names the bound.
tl::expected<void, std::string> check_event_payload(const nlohmann::json& payload);

// The script that runs a page callback with `data`. Values enter it only through the JSON
// encoder; text that is not UTF-8 is replaced rather than refused.
std::string run_callback_script(std::uint32_t callback, const nlohmann::json& data);

// The page callback id that a listener was registered with; it doubles as the listener's id.
using EventId = std::uint32_t;

// One page listener: the document of web view `webview` runs callback `id` for every event
// named `event` that is sent to a target matching `target`.
struct EventListener {
  std::string event;
  EventTarget target;
  std::string webview;
  EventId id = 0;
};

// The registry of page listeners, shared by the event plugin and the window glue. Delivery
// evaluates a script in each listening web view, in the order the listeners were added.
// Safe to call from any thread; scripts are evaluated after the registry's lock is let go.
class EventBus {
 public:
  // Adds a listener. Listening again with the same event, web view and id changes nothing.
  tl::expected<void, std::string> listen(EventListener listener);
  // Removes the listener `id` of `event` that web view `webview` added. Removing one that is
  // not there (already removed, never added, another view's) is not an error: false.
  tl::expected<bool, std::string> unlisten(std::string_view event, std::string_view webview,
                                           EventId id);
  // Sends to every listener of `event`; returns how many listeners it reached.
  tl::expected<std::size_t, std::string> emit(Runtime& runtime, std::string_view event,
                                              const nlohmann::json& payload);
  // Sends to the listeners of `event` whose target matches `target`.
  tl::expected<std::size_t, std::string> emit_to(Runtime& runtime, const EventTarget& target,
                                                 std::string_view event,
                                                 const nlohmann::json& payload);
  // Whether sending `event` to `target` would reach anybody.
  bool has_listeners(const EventTarget& target, std::string_view event) const;
  // Drops every listener of a web view, when its document is replaced or the view is gone.
  void forget_webview(std::string_view webview);

  std::vector<EventListener> listeners() const;

 private:
  std::size_t deliver(Runtime& runtime, const EventTarget* target, std::string_view event,
                      const nlohmann::json& payload);

  mutable std::mutex m_lock;
  std::vector<EventListener> m_listeners;  // in the order they were added
};

}  // namespace casement
