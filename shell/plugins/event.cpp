/*
 * Turns a page's listen, unlisten, emit and emit_to calls into calls on the EventBus and answers
 * each one. Every command reads its arguments first and rejects at the first bad one, so the bus
 * is reached only with arguments that could all be read. Errors from the bus are reported against
 * the `event` argument. The plugin holds nothing but a reference to the bus, which must outlive
 * it.
 */
#include "shell/plugins/event.hpp"

#include "shell/bridge/args.hpp"
#include "shell/core/events.hpp"

namespace casement {
namespace {

// An error from arg_value is passed on as it is; a parse error is wrapped here, so that it too
// names the command and `target`.
tl::expected<EventTarget, std::string> arg_target(const InvokePayload& payload,
                                                  std::string_view command) {
  auto value = arg_value(payload, command, "target");
  if (!value) return tl::make_unexpected(value.error());
  auto target = parse_event_target(*value);
  if (!target) return tl::make_unexpected(invalid_args(command, "target", target.error()));
  return target;
}

// The payload is optional: a page that emits without one sends nothing under the key.
const nlohmann::json& event_payload(const InvokePayload& payload) {
  // Static because a reference is returned: when the key is absent, the caller still needs a value
  // that outlives this call.
  static const nlohmann::json none;
  const auto& json = std::get<nlohmann::json>(payload);  // the event name was read first
  const auto it = json.find("payload");
  return it == json.end() ? none : *it;
}

class EventPlugin final : public Plugin {
 public:
  explicit EventPlugin(EventBus& bus) : m_bus(bus) {}

  std::string_view name() const override { return "event"; }

  // False means only that the command is unknown. A call that was rejected has been answered and
  // still gives true.
  bool handle(const CommandCall& call) override {
    if (call.command == "listen") {
      listen(call);
    } else if (call.command == "unlisten") {
      unlisten(call);
    } else if (call.command == "emit") {
      emit(call);
    } else if (call.command == "emit_to") {
      emit_to(call);
    } else {
      return false;
    }
    return true;
  }

 private:
  // Answers with the handler's callback id, which is the listener's id.
  void listen(const CommandCall& call) {
    auto event = arg_string(call.payload, "listen", "event");
    if (!event) return call.reject(event.error());
    auto target = arg_target(call.payload, "listen");
    if (!target) return call.reject(target.error());
    auto handler = arg_u32(call.payload, "listen", "handler");
    if (!handler) return call.reject(handler.error());
    auto added = m_bus.listen(
        {std::move(*event), std::move(*target), std::string(call.webview_label), *handler});
    if (!added) return call.reject(invalid_args("listen", "event", added.error()));
    call.resolve(*handler);
  }

  // Only the web view that added a listener can remove it; removing one twice is harmless.
  void unlisten(const CommandCall& call) {
    auto event = arg_string(call.payload, "unlisten", "event");
    if (!event) return call.reject(event.error());
    auto id = arg_u32(call.payload, "unlisten", "eventId");
    if (!id) return call.reject(id.error());
    auto removed = m_bus.unlisten(*event, call.webview_label, *id);
    if (!removed) return call.reject(invalid_args("unlisten", "event", removed.error()));
    call.resolve(nullptr);
  }

  void emit(const CommandCall& call) {
    auto event = arg_string(call.payload, "emit", "event");
    if (!event) return call.reject(event.error());
    const auto& payload = event_payload(call.payload);
    // Checked before the bus is called, so a payload that is refused reaches no listener.
    if (auto deliverable = check_event_payload(payload); !deliverable) {
      return call.reject(invalid_args("emit", "payload", deliverable.error()));
    }
    auto sent = m_bus.emit(call.runtime, *event, payload);
    if (!sent) return call.reject(invalid_args("emit", "event", sent.error()));
    call.resolve(nullptr);
  }

  // Reads `target` before `event`, so a call with both wrong is rejected for its target.
  // event_payload still runs only after an argument was read from the same payload.
  void emit_to(const CommandCall& call) {
    auto target = arg_target(call.payload, "emit_to");
    if (!target) return call.reject(target.error());
    auto event = arg_string(call.payload, "emit_to", "event");
    if (!event) return call.reject(event.error());
    const auto& payload = event_payload(call.payload);
    if (auto deliverable = check_event_payload(payload); !deliverable) {
      return call.reject(invalid_args("emit_to", "payload", deliverable.error()));
    }
    auto sent = m_bus.emit_to(call.runtime, *target, *event, payload);
    if (!sent) return call.reject(invalid_args("emit_to", "event", sent.error()));
    call.resolve(nullptr);
  }

  EventBus& m_bus;
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin(EventBus& bus) {
  return std::make_unique<EventPlugin>(bus);
}

}  // namespace casement
