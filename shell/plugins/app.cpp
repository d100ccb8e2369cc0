/*
 * Answers a page's questions about the application and keeps the list of page channels that listen
 * for plugin events. The identity strings are settled when the plugin is built, so those commands
 * only hand back stored text. Registering and removing a listener both reduce the call to the same
 * triple of web view, event and channel id, and the list compares whole triples. A listener can
 * therefore be removed only with the values it was registered under.
 */
#include "shell/plugins/app.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "config/app_configuration.hpp"
#include "shell/core/app.hpp"
#include "shell/bridge/args.hpp"

#ifndef CASEMENT_BUNDLE_TYPE
#define CASEMENT_BUNDLE_TYPE ""
#endif

namespace casement {
namespace {

constexpr std::string_view packaging = CASEMENT_BUNDLE_TYPE;
constexpr std::array<std::string_view, 6> bundle_types = {"nsis", "msi",      "deb",
                                                          "rpm",  "appimage", "app"};
// Evaluated while compiling, so a misspelt type stops the build instead of reaching pages.
static_assert(packaging.empty() || std::find(bundle_types.begin(), bundle_types.end(), packaging) !=
                                       bundle_types.end(),
              "CASEMENT_BUNDLE_TYPE must be empty or one of the bundle types");

constexpr std::string_view channel_prefix = "__CHANNEL__:";

// Reports the application's identity as the configuration holds it.
class AppPlugin final : public Plugin {
 public:
  // The configuration's name and version win, and the package description fills in whichever is
  // unset. The results are stored as strings of the plugin's own.
  AppPlugin(const tessfold::config::AppConfiguration& config,
            const tessfold::config::PackageDescription& package)
      : m_name(config.product_name.value_or(package.name)),
        m_version(config.version.value_or(package.version.to_string())),
        m_identifier(config.identifier) {}

  std::string_view name() const override { return "app"; }

  // False means the command is unknown here and the call has not been answered. A rejected call
  // still returns true, because the rejection is its answer.
  bool handle(const CommandCall& call) override {
    if (call.command == "name") {
      call.resolve(m_name);
    } else if (call.command == "version") {
      call.resolve(m_version);
    } else if (call.command == "identifier") {
      call.resolve(m_identifier);
    } else if (call.command == "casement_version") {
      call.resolve(std::string(shell_version));
    } else if (call.command == "bundle_type") {
      const auto type = bundle_type();
      call.resolve(type ? nlohmann::json(*type) : nlohmann::json());
    } else if (call.command == "register_listener") {
      register_listener(call);
    } else if (call.command == "remove_listener") {
      remove_listener(call);
    } else {
      return false;
    }
    return true;
  }

 private:
  void register_listener(const CommandCall& call) {
    constexpr std::string_view command = "register_listener";
    auto event = arg_string(call.payload, command, "event");
    if (!event) return call.reject(event.error());
    auto handler = arg_value(call.payload, command, "handler");
    if (!handler) return call.reject(handler.error());
    // The type is tested first because get<std::string>() throws on any other JSON type. A number
    // or object thus ends in the same rejection as malformed text.
    const auto channel =
        handler->get().is_string() ? parse_channel_reference(handler->get().get<std::string>())
                                   : std::nullopt;
    if (!channel) {
      return call.reject(invalid_arg_value(command, "handler", *handler,
                                           "a channel reference \"__CHANNEL__:<id>\""));
    }
    if (event->empty()) return call.reject("the event name is empty");
    // The label comes from the call, not from the payload, so a page cannot register a listener
    // under another view's label by naming it.
    m_listeners.add({std::string(call.webview_label), std::move(*event), *channel});
    call.resolve(nullptr);
  }

  void remove_listener(const CommandCall& call) {
    constexpr std::string_view command = "remove_listener";
    auto event = arg_string(call.payload, command, "event");
    if (!event) return call.reject(event.error());
    // Removal takes the bare number, not the reference text: a handler registered as
    // "__CHANNEL__:7" is removed with channelId 7.
    auto channel = arg_u32(call.payload, command, "channelId");
    if (!channel) return call.reject(channel.error());
    if (!m_listeners.remove({std::string(call.webview_label), *event, *channel})) {
      return call.reject("no listener with channel id " + std::to_string(*channel) +
                         " for event `" + *event + "`");
    }
    call.resolve(nullptr);
  }

  std::string m_name;
  std::string m_version;
  std::string m_identifier;
  PluginListeners m_listeners;
};

}  // namespace

std::optional<std::string> bundle_type() {
  if (packaging.empty()) return std::nullopt;
  return std::string(packaging);
}

std::optional<std::uint32_t> parse_channel_reference(std::string_view reference) {
  if (!reference.starts_with(channel_prefix)) return std::nullopt;
  const std::string_view digits = reference.substr(channel_prefix.size());
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The whole rest must be one number that fits 32 bits: "7x" stops before the end, "-1" has a
  // sign that unsigned parsing refuses, and "4294967296" is out of range.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return id;
}

void PluginListeners::add(PluginListener listener) {
  // Keeps each triple in the list at most once, which is why remove can stop at the first match.
  if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end()) return;
  m_listeners.push_back(std::move(listener));
}

bool PluginListeners::remove(const PluginListener& listener) {
  const auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
  if (it == m_listeners.end()) return false;
  m_listeners.erase(it);
  return true;
}

// Matches listeners of every web view, in the order they were added. The result holds copies, so
// it stays valid if the list changes afterwards.
std::vector<PluginListener> PluginListeners::of_event(std::string_view event) const {
  std::vector<PluginListener> found;
  for (const auto& listener : m_listeners) {
    if (listener.event == event) found.push_back(listener);
  }
  return found;
}

std::unique_ptr<Plugin> make_app_plugin(const tessfold::config::AppConfiguration& config,
                                        const tessfold::config::PackageDescription& package) {
  return std::make_unique<AppPlugin>(config, package);
}

}  // namespace casement
