#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "acl/model.hpp"
#include "shell/bridge/ipc.hpp"
#include "shell/bridge/page_scripts.hpp"

namespace casement {

class Runtime;

// One call handed to a plugin or to the application's command handler, after the check.
struct CommandCall {
  std::string_view command;  // the part after "|" for plugin commands, the bare name otherwise
  const InvokePayload& payload;
  std::string_view window_label;
  std::string_view webview_label;
  Runtime& runtime;
  Responder respond;  // answers exactly once
  // The scope values the plugin's granted permissions contribute; null when none.
  const tessfold::acl::Scope* global_scope = nullptr;

  void resolve(nlohmann::json value) const { respond(ok_json(std::move(value))); }
  void reject(std::string message) const { respond(error_text(std::move(message))); }
};

// A named group of commands, optionally with a script injected into every document.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Script run in every document, wrapped in a function of its own: in the main frame only,
  // or in every frame, as the script's flag says.
  virtual std::optional<PageScript> page_script() const { return std::nullopt; }
  // Returns false when the plugin has no command of that name; the call is then unanswered
  // and the dispatcher replies "Command {command} not found".
  virtual bool handle(const CommandCall& call) = 0;
};

// The application's handler for bare commands. Returns false for names it does not know.
using CommandHandler = std::function<bool(const CommandCall&)>;

}  // namespace casement
