/*
 * Carries a start from the build's constants to a running shell. The run sequence sets up the
 * builder with the opener plugin and the command handler, has the context built on a second thread
 * with a chosen stack size, lets an optional change edit that context, and then moves both into
 * the shell's run operation. Failures travel back as values until they reach the sequence, which
 * reports each one: a thread that could not be created, a context body that failed or threw, or an
 * error from the run itself.
 */
#include "src/run_application.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "acl/builtin.hpp"
#include "dist/embedded_assets.hpp"
#include "icons/default_window_icon.hpp"
#include "shell/core/app.hpp"
#include "shell/core/fatal.hpp"
#include "shell/platform/thread.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/bridge/page_scripts.hpp"
#include "src/greet.hpp"

namespace tessfold {

tl::expected<casement::Context, std::string> build_context(
    const config::BuildConstants& constants) {
  auto configuration = config::build_configuration(constants);
  if (!configuration) return tl::make_unexpected(configuration.error());
  casement::Context context;
  context.config = std::move(configuration->config);
  context.package = std::move(configuration->package);
  context.assets = std::make_unique<assets::EmbeddedAssets>(assets::embedded_asset_table);
  const auto icon = icons::default_window_icon();
  context.default_window_icon = {icon.rgba, icon.width, icon.height};
  context.authority = std::make_unique<acl::Authority>(acl::make_authority());
  if (context.config.app.with_global_bridge) context.global_scripts = casement::global_api_scripts();
  return context;
}

tl::expected<casement::Context, ContextThreadError> build_context_on_thread(
    const config::BuildConstants& constants, std::size_t stack_size) {
  // The body holds the constants by reference, which stays valid because this call waits for the
  // thread to finish before it returns.
  return run_context_thread([&constants] { return build_context(constants); }, stack_size);
}

tl::expected<casement::Context, ContextThreadError> run_context_thread(ContextBody body,
                                                                       std::size_t stack_size) {
  // Filled only when the body hands over a context, so an empty value after the thread has ended
  // means that its panic is already reported.
  std::optional<casement::Context> result;
  // An exception escaping the body is the thread's panic like an error value: reported here,
  // then the waiting thread gives the failed-configuration report and exit code 101.
  auto started = casement::run_on_thread(config_thread_name, stack_size, [&]() noexcept {
    try {
      auto context = body();
      if (!context) {
        casement::report_thread_panic(
            config_thread_name, "called `Result::unwrap()` on an `Err` value: " + context.error());
        return;
      }
      result = std::move(*context);
    } catch (const std::exception& failure) {
      casement::report_thread_panic(config_thread_name, failure.what());
    } catch (...) {
      // Covers thrown values not derived from std::exception. The callback is noexcept, so one
      // that got past this point would end the process through std::terminate.
      casement::report_thread_panic(config_thread_name, "an unknown exception escaped");
    }
  });
  if (!started) {
    return tl::make_unexpected(
        ContextThreadError{ContextFailure::thread_not_created, std::move(started.error())});
  }
  if (!result) return tl::make_unexpected(ContextThreadError{ContextFailure::panicked, {}});
  return std::move(*result);
}

namespace {

void run_sequence(std::size_t stack_size, const ContextChange& change) {
  casement::Builder builder;
  builder.plugin(casement::make_opener_plugin(casement::LinkClickHandling::on));
  builder.invoke_handler(handle_command);

  auto context = build_context_on_thread(config::build_constants(), stack_size);
  if (!context) {
    if (context.error().kind == ContextFailure::thread_not_created) {
      casement::fatal("unable to create thread with 8MiB stack: " + context.error().message);
    }
    std::fputs("the generated application context panicked during creation\n", stderr);
    // _Exit runs no destructors or exit handlers and need not flush streams, so the line is pushed
    // out first.
    std::fflush(stderr);
    std::_Exit(casement::fatal_exit_code);
  }
  // The plain entry points pass an empty function, which tests false here, and the context reaches
  // the shell as it was built.
  if (change) change(*context);
  if (auto ran = casement::run(std::move(builder), std::move(*context)); !ran) {
    casement::fatal("error while running the application: " + ran.error());
  }
}

}  // namespace

void run_application() { run_sequence(config_thread_stack, {}); }

void run_application_with_config_stack(std::size_t stack_size) { run_sequence(stack_size, {}); }

void run_application_with_change(const ContextChange& change) {
  run_sequence(config_thread_stack, change);
}

}  // namespace tessfold
