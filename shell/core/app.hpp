#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "shell/bridge/page_scripts.hpp"
#include "shell/core/builder.hpp"
#include "shell/core/context.hpp"
#include "shell/platform/runtime.hpp"
#include "shell/core/services.hpp"

namespace casement {

// The shell's fixed names.
inline constexpr std::string_view shell_name = "Casement";
inline constexpr std::string_view shell_version = "0.1.0";
inline constexpr std::string_view local_scheme = "casement";
inline constexpr std::string_view ipc_scheme = "ipc";

// The application as the shell runs it: the context, every plugin (built-in ones first, then
// the application's), the application's command handler and the invocation key.
class App {
 public:
  App(Builder builder, Context context);

  const Context& context() const { return m_context; }
  const std::string& invoke_key() const { return m_invoke_key; }
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return m_plugins; }
  Services& services() { return *m_services; }

  // Checks one call and hands it to its handler. `respond` is called exactly once, except
  // for a call with a wrong invocation key, which gets no answer at all. A handler that
  // throws fails its call with a text.
  void dispatch(const InvokeRequest& request, Runtime& runtime, Responder respond) noexcept;

  // Every page script of the web view `label`, in injection order; the same on every engine.
  std::vector<PageScript> page_scripts_for(std::string_view label, bool use_https_scheme) const;

 private:
  void check_and_dispatch(const InvokeRequest& request, Runtime& runtime, const Responder& respond);

  Context m_context;
  std::unique_ptr<Services> m_services;
  std::string m_invoke_key;
  std::vector<std::unique_ptr<Plugin>> m_plugins;
  CommandHandler m_handler;
};

// Runs the application: builds it, starts the event loop on the calling thread and ends
// the process from inside the loop. Returns only when building the application failed.
tl::expected<void, std::string> run(Builder builder, Context context);

// The platform's half of run(): implemented by the backend.
tl::expected<void, std::string> run_platform(App& app);

}  // namespace casement
