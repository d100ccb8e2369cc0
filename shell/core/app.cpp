/*
 * Takes each page call through the access check to the code that handles it, and gathers the
 * scripts a web view needs. A call enters through a wrapper that limits it to one answer and turns
 * exceptions into error texts. Behind that, the authority's decision drops it, refuses it, or
 * names either the application's handler or a plugin. The plugin list built at construction serves
 * both the lookup of commands and the collection of page scripts.
 */
#include "shell/core/app.hpp"

#include <array>
#include <exception>
#include <memory>
#include <utility>

#include "shell/core/builtin_plugins.hpp"

namespace casement {
namespace {

// Used from catch blocks inside a noexcept function, where an exception escaping from the
// responder would end the process.
void respond_safely(const Responder& respond, std::string message) noexcept {
  try {
    respond(error_text(std::move(message)));
  } catch (...) {
    // Nothing is left to tell the page; the engine's request is finished by its owner.
  }
}

}  // namespace

// Initialisation follows the declaration order of the members: the context and services must exist
// before the built-in plugins are made from them. Destruction runs in reverse, so the plugins go
// first. Application plugins are appended afterwards.
App::App(Builder builder, Context context)
    : m_context(std::move(context)),
      m_services(std::make_unique<Services>()),
      m_invoke_key(builder.invoke_key()),
      m_plugins(builtin_plugins(m_context, *m_services)),
      m_handler(builder.handler()) {
  for (auto& plugin : builder.take_plugins()) m_plugins.push_back(std::move(plugin));
}

void App::dispatch(const InvokeRequest& request, Runtime& runtime, Responder respond) noexcept {
  // A handler that throws must not take the program down: the call fails with a text and the
  // next call works. A handler that threw after answering keeps its answer: the call is
  // answered once either way.
  auto answered = std::make_shared<bool>(false);
  Responder once = [respond = std::move(respond), answered](InvokeResponse response) {
    // The flag is set before responding, so a responder that throws is not tried again by the
    // catch blocks. It is shared because copies of this responder must agree on whether the call
    // was answered.
    if (std::exchange(*answered, true)) return;
    respond(std::move(response));
  };
  try {
    check_and_dispatch(request, runtime, once);
  } catch (const std::exception& failure) {
    if (!*answered) respond_safely(once, "Command " + request.cmd + " failed: " + failure.what());
  } catch (...) {
    if (!*answered) respond_safely(once, "Command " + request.cmd + " failed");
  }
}

void App::check_and_dispatch(const InvokeRequest& request, Runtime& runtime,
                             const Responder& respond) {
  static constexpr std::array<std::string_view, 2> registered_schemes = {local_scheme, ipc_scheme};
  const tessfold::acl::CallAccess access{request.cmd, request.page_url, request.window_label,
                                         request.webview_label, request.invoke_key};
  auto decision = m_context.authority->check(access, m_invoke_key, registered_schemes,
                                             tessfold::acl::native_platform);
  if (std::holds_alternative<tessfold::acl::Drop>(decision)) return;  // no reply by design
  if (auto* refusal = std::get_if<tessfold::acl::Refuse>(&decision)) {
    respond(error_text(std::move(refusal->message)));
    return;
  }
  const auto& target = std::get<tessfold::acl::Dispatch>(decision);
  CommandCall call{target.command, request.payload, request.window_label, request.webview_label,
                   runtime,        respond};
  // Application commands go to the single handler, which returns false for a name it does not
  // know; that becomes the "not found" text.
  if (target.kind == tessfold::acl::Dispatch::Kind::app) {
    if (!m_handler(call)) respond(error_text("Command " + target.command + " not found"));
    return;
  }
  // The first plugin with the name takes the call and the search ends, even if it does not know
  // the command. Built-in plugins come first in the list, so an application plugin sharing a
  // built-in name is not reached.
  for (const auto& plugin : m_plugins) {
    if (plugin->name() != target.plugin) continue;
    call.global_scope = m_context.authority->global_scope(target.plugin);
    if (!plugin->handle(call)) respond(error_text("Command " + target.command + " not found"));
    return;
  }
  respond(error_text("plugin " + target.plugin + " not found"));
}

std::vector<PageScript> App::page_scripts_for(std::string_view label,
                                              bool use_https_scheme) const {
  PageScriptInputs inputs;
  inputs.invoke_key = m_invoke_key;
  // One label fills both roles: the window and its web view carry the same name here.
  inputs.window_label = label;
  inputs.webview_label = label;
  inputs.freeze_prototype = m_context.config.app.security.freeze_prototype;
  inputs.pattern = {{"pattern", "brownfield"}};
  inputs.use_https_scheme = use_https_scheme;
  for (const auto& plugin : m_plugins) {
    // Plugins without a script are skipped; the others keep registry order.
    if (auto script = plugin->page_script()) inputs.plugin_scripts.push_back(std::move(*script));
  }
  inputs.global_scripts = m_context.global_scripts;
  return page_scripts(inputs);
}

tl::expected<void, std::string> run(Builder builder, Context context) {
  // The app lives on this stack frame, so references the platform holds to it are valid only until
  // run_platform returns.
  App app(std::move(builder), std::move(context));
  return run_platform(app);
}

}  // namespace casement
