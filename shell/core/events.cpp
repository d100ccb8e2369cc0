/*
 * Keeps the registry of page listeners and delivers events to them as scripts. Targets arriving as
 * JSON are parsed into a kind and a label, and matching compares the sender's target with each
 * listener's. Sending checks the event name, builds a script per matching listener under the lock,
 * then evaluates the scripts once it is released. Payload depth is a separate check that the
 * sending methods do not make themselves.
 */
#include "shell/core/events.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "shell/bridge/args.hpp"
#include "shell/platform/runtime.hpp"

namespace casement {
namespace {

struct KindName {
  EventTarget::Kind kind;
  std::string_view name;
};

// Maps the names pages send to kinds; the spelling must match exactly, including case. A new kind
// also needs an entry in the list below, which is used only in the error text.
constexpr std::array<KindName, 6> kind_names = {{
    {EventTarget::Kind::any, "Any"},
    {EventTarget::Kind::any_label, "AnyLabel"},
    {EventTarget::Kind::app, "App"},
    {EventTarget::Kind::window, "Window"},
    {EventTarget::Kind::webview, "Webview"},
    {EventTarget::Kind::webview_window, "WebviewWindow"},
}};

constexpr std::string_view kind_list =
    "`Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`";

bool has_label(EventTarget::Kind kind) {
  return kind != EventTarget::Kind::any && kind != EventTarget::Kind::app;
}

// What a labelled target stands for: a window, a web view, or either.
struct Roles {
  bool window;
  bool webview;
};

// AnyLabel and WebviewWindow get the same roles, so they match alike and differ only in name.
Roles roles_of(EventTarget::Kind kind) {
  switch (kind) {
    case EventTarget::Kind::window:
      return {true, false};
    case EventTarget::Kind::webview:
      return {false, true};
    default:  // AnyLabel and WebviewWindow
      return {true, true};
  }
}

// Explicit ranges keep the test to ASCII whatever the locale, so bytes of multi-byte UTF-8
// characters are refused.
bool valid_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '/' || c == ':' || c == '_';
}

}  // namespace

tl::expected<EventTarget, std::string> parse_event_target(const nlohmann::json& value) {
  if (!value.is_object()) {
    return tl::make_unexpected("invalid type: " + describe_json_value(value) +
                               ", expected an event target");
  }
  const auto kind = value.find("kind");
  if (kind == value.end()) return tl::make_unexpected(std::string("missing field `kind`"));
  if (!kind->is_string()) {
    return tl::make_unexpected("invalid type: " + describe_json_value(*kind) +
                               ", expected a target kind");
  }
  const std::string& name = kind->get_ref<const std::string&>();
  const auto known = std::find_if(kind_names.begin(), kind_names.end(),
                                  [&](const KindName& entry) { return entry.name == name; });
  if (known == kind_names.end()) {
    return tl::make_unexpected("unknown variant " + nlohmann::json(name).dump() +
                               ", expected one of " + std::string(kind_list));
  }
  EventTarget target{known->kind, {}};
  // A label sent along with Any or App is ignored, not refused.
  if (!has_label(target.kind)) return target;
  const auto label = value.find("label");
  if (label == value.end()) return tl::make_unexpected(std::string("missing field `label`"));
  if (!label->is_string()) {
    return tl::make_unexpected("invalid type: " + describe_json_value(*label) +
                               ", expected a string");
  }
  target.label = label->get<std::string>();
  return target;
}

// The test is symmetric. Sending to Window "main" reaches a listener on WebviewWindow "main"
// through the shared window role, but not one on Webview "main", which shares no role with it, nor
// one on Window "other".
bool target_matches(const EventTarget& sent_to, const EventTarget& listening_on) {
  using Kind = EventTarget::Kind;
  if (sent_to.kind == Kind::any || listening_on.kind == Kind::any) return true;
  // Past the Any test, App pairs only with App. A labelled target therefore never reaches an App
  // listener, and labels are compared only between labelled kinds.
  if (sent_to.kind == Kind::app || listening_on.kind == Kind::app) {
    return sent_to.kind == listening_on.kind;
  }
  if (sent_to.label != listening_on.label) return false;
  const Roles sent = roles_of(sent_to.kind);
  const Roles heard = roles_of(listening_on.kind);
  return (sent.window && heard.window) || (sent.webview && heard.webview);
}

tl::expected<void, std::string> check_event_name(std::string_view name) {
  // The empty test is needed because all_of holds for an empty range.
  if (!name.empty() && std::all_of(name.begin(), name.end(), valid_name_char)) return {};
  return tl::make_unexpected(
      "invalid value: " + describe_json_value(nlohmann::json(std::string(name))) +
      ", expected a non-empty event name of ASCII letters, digits, `-`, `/`, `:` and `_`");
}

tl::expected<void, std::string> check_event_payload(const nlohmann::json& payload) {
  // A stack of its own: the payload may be nested far deeper than the thread's stack allows.
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending = {{&payload, 0}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    // Only arrays and objects count as levels, empty ones included; a scalar adds none. The root
    // sits at depth 0, so 128 nested arrays end at depth 127 and pass, while a 129th gives 129 >
    // 128 and is refused.
    if (depth + 1 > max_event_payload_depth) {
      return tl::make_unexpected("the payload is nested more than " +
                                 std::to_string(max_event_payload_depth) +
                                 " levels deep, which pages cannot be sent");
    }
    // Pointers into the payload suffice, since it is not modified during the walk.
    for (const auto& item : *value) pending.emplace_back(&item, depth + 1);
  }
  return {};
}

namespace {

// The JSON writer's default is to throw on invalid UTF-8; this setting writes U+FFFD in place of
// the bad bytes.
constexpr auto replace_invalid = nlohmann::json::error_handler_t::replace;

// The data text is pasted in as a script expression, so it must already be encoded JSON. Callback
// 7 with the text [1] gives window.__CASEMENT_BRIDGE__.runCallback(7, [1]).
std::string callback_script(std::uint32_t callback, std::string_view data_text) {
  std::string script = "window.__CASEMENT_BRIDGE__.runCallback(" + std::to_string(callback) + ", ";
  script.append(data_text).append(")");
  return script;
}

}  // namespace

std::string run_callback_script(std::uint32_t callback, const nlohmann::json& data) {
  return callback_script(callback, data.dump(-1, ' ', false, replace_invalid));
}

tl::expected<void, std::string> EventBus::listen(EventListener listener) {
  if (auto name = check_event_name(listener.event); !name) return name;
  std::lock_guard lock(m_lock);
  // The target is not part of a listener's identity: listening again with the same event, web view
  // and id but another target keeps the first target and still succeeds.
  const bool known = std::any_of(m_listeners.begin(), m_listeners.end(), [&](const auto& other) {
    return other.id == listener.id && other.webview == listener.webview &&
           other.event == listener.event;
  });
  if (!known) m_listeners.push_back(std::move(listener));
  return {};
}

// Matching on the web view as well as the id keeps one view from removing another's listener,
// since ids are callback numbers that two views may both use.
tl::expected<bool, std::string> EventBus::unlisten(std::string_view event,
                                                   std::string_view webview, EventId id) {
  if (auto name = check_event_name(event); !name) return tl::make_unexpected(name.error());
  std::lock_guard lock(m_lock);
  const auto removed = std::erase_if(m_listeners, [&](const EventListener& listener) {
    return listener.id == id && listener.webview == webview && listener.event == event;
  });
  return removed != 0;
}

tl::expected<std::size_t, std::string> EventBus::emit(Runtime& runtime, std::string_view event,
                                                      const nlohmann::json& payload) {
  if (auto name = check_event_name(event); !name) return tl::make_unexpected(name.error());
  return deliver(runtime, nullptr, event, payload);
}

tl::expected<std::size_t, std::string> EventBus::emit_to(Runtime& runtime,
                                                         const EventTarget& target,
                                                         std::string_view event,
                                                         const nlohmann::json& payload) {
  if (auto name = check_event_name(event); !name) return tl::make_unexpected(name.error());
  return deliver(runtime, &target, event, payload);
}

// The name is not validated here: listen refuses malformed names, so one simply finds no listener.
bool EventBus::has_listeners(const EventTarget& target, std::string_view event) const {
  std::lock_guard lock(m_lock);
  return std::any_of(m_listeners.begin(), m_listeners.end(), [&](const EventListener& listener) {
    return listener.event == event && target_matches(target, listener.target);
  });
}

void EventBus::forget_webview(std::string_view webview) {
  std::lock_guard lock(m_lock);
  std::erase_if(m_listeners,
                [&](const EventListener& listener) { return listener.webview == webview; });
}

std::vector<EventListener> EventBus::listeners() const {
  std::lock_guard lock(m_lock);
  return m_listeners;
}

// A null target means no filtering by target, which is how emit reaches every listener of the
// event.
std::size_t EventBus::deliver(Runtime& runtime, const EventTarget* target, std::string_view event,
                              const nlohmann::json& payload) {
  // The scripts are made under the lock and evaluated after it, so a page that listens or
  // emits while being delivered to cannot deadlock the registry.
  // The payload is written once, whatever the number of listeners; each message is the
  // record {event, id, payload} with its keys in the order the JSON writer sorts them.
  const std::string payload_text = payload.dump(-1, ' ', false, replace_invalid);
  // Holds copies of the web view names and finished scripts, so changes to the registry after the
  // lock is released cannot invalidate them. A listener removed in that gap still gets its script.
  std::vector<std::pair<std::string, std::string>> scripts;
  {
    std::lock_guard lock(m_lock);
    for (const EventListener& listener : m_listeners) {
      if (listener.event != event) continue;
      if (target != nullptr && !target_matches(*target, listener.target)) continue;
      const std::string id = std::to_string(listener.id);
      // The record is joined by hand so that the payload text can be reused. Event "saved", id 7
      // and payload {"n":1} give {"event":"saved","id":7,"payload":{"n":1}}.
      std::string message = R"({"event":)" + nlohmann::json(listener.event).dump() + R"(,"id":)" + id;
      message.append(R"(,"payload":)").append(payload_text).append("}");
      scripts.emplace_back(listener.webview, callback_script(listener.id, message));
    }
  }
  for (const auto& [webview, script] : scripts) runtime.evaluate_script(webview, script);
  // Counts the scripts handed to the runtime, one per matching listener, so a web view with two
  // listeners counts twice. It does not show whether the pages ran them.
  return scripts.size();
}

}  // namespace casement
