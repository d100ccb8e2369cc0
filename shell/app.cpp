/*
 * Routes a page's call to whatever answers it: "plugin:name|command" goes to the plugin of that
 * name, any other command to the application's handler. Either one reports an unknown command by
 * returning false, which dispatch turns into a "not found" error.
 */
#include "shell/app.hpp"

namespace casement {

App::App(Builder builder, Context context)
    : m_context(std::move(context)),
      m_invoke_key(builder.invoke_key()),
      m_plugins(builder.take_plugins()),
      m_handler(builder.handler()) {}

void App::dispatch(const InvokeRequest& request, Runtime& runtime, Responder respond) {
  constexpr std::string_view plugin_prefix = "plugin:";
  std::string_view cmd = request.cmd;
  if (cmd.starts_with(plugin_prefix)) {
    const std::string_view rest = cmd.substr(plugin_prefix.size());
    const auto bar = rest.find('|');
    const std::string_view plugin_name = rest.substr(0, bar);
    std::string_view command;
    // "plugin:a|b|c" gives plugin "a" and command "b", dropping the rest. Without a bar the
    // command stays empty and the plugin is still asked.
    if (bar != std::string_view::npos) {
      command = rest.substr(bar + 1);
      command = command.substr(0, command.find('|'));
    }
    for (const auto& plugin : m_plugins) {
      if (plugin->name() != plugin_name) continue;
      CommandCall call{command, request.payload, request.window_label, request.webview_label,
                       runtime, respond};
      // A plugin that returns false must not have used the responder, because the call would then
      // be answered twice.
      if (!plugin->handle(call)) {
        respond(error_text("Command " + std::string(command) + " not found"));
      }
      return;
    }
    respond(error_text("plugin " + std::string(plugin_name) + " not found"));
    return;
  }
  CommandCall call{cmd, request.payload, request.window_label, request.webview_label, runtime,
                   respond};
  if (!m_handler(call)) respond(error_text("Command " + std::string(cmd) + " not found"));
}

tl::expected<void, std::string> run(Builder builder, Context context) {
  App app(std::move(builder), std::move(context));
  return run_platform(app);
}

}  // namespace casement
