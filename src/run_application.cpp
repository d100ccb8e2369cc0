#include "src/run_application.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "acl/builtin.hpp"
#include "dist/embedded_assets.hpp"
#include "icons/default_window_icon.hpp"
#include "shell/core/app.hpp"
#include "shell/core/fatal.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/bridge/page_scripts.hpp"
#include "src/greet.hpp"

namespace tessfold {
namespace {

// What moves into the configuration thread and what comes back out of it.
struct ThreadState {
  ContextBody body;
  std::optional<casement::Context> context;
};

// An exception escaping the body is the thread's panic like an error value: reported here,
// then the waiting thread gives the failed-configuration report and exit code 101.
void* build_context_thread(void* data) noexcept {
  auto* state = static_cast<ThreadState*>(data);
  try {
    auto context = state->body();
    if (!context) {
      casement::report_thread_panic(
          config_thread_name, "called `Result::unwrap()` on an `Err` value: " + context.error());
      return nullptr;
    }
    state->context = std::move(*context);
  } catch (const std::exception& failure) {
    casement::report_thread_panic(config_thread_name, failure.what());
  } catch (...) {
    casement::report_thread_panic(config_thread_name, "an unknown exception escaped");
  }
  return nullptr;
}

// pthread names are limited to 15 bytes plus the terminator.
void name_thread(pthread_t thread) {
  const std::string short_name(config_thread_name.substr(0, 15));
  pthread_setname_np(thread, short_name.c_str());
}

}  // namespace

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
  return run_context_thread([&constants] { return build_context(constants); }, stack_size);
}

tl::expected<casement::Context, ContextThreadError> run_context_thread(ContextBody body,
                                                                       std::size_t stack_size) {
  ThreadState state{std::move(body), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int status = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  if (status == 0) status = pthread_create(&thread, &attributes, build_context_thread, &state);
  pthread_attr_destroy(&attributes);
  if (status != 0) {
    return tl::make_unexpected(ContextThreadError{
        ContextFailure::thread_not_created,
        std::string(std::strerror(status)) + " (os error " + std::to_string(status) + ")"});
  }
  name_thread(thread);
  pthread_join(thread, nullptr);
  if (!state.context) {
    return tl::make_unexpected(ContextThreadError{ContextFailure::panicked, {}});
  }
  return std::move(*state.context);
}

void run_application() {
  casement::Builder builder;
  builder.plugin(casement::make_opener_plugin(casement::LinkClickHandling::on));
  builder.invoke_handler(handle_command);

  auto context = build_context_on_thread(config::build_constants(), config_thread_stack);
  if (!context) {
    if (context.error().kind == ContextFailure::thread_not_created) {
      casement::fatal("unable to create thread with 8MiB stack: " + context.error().message);
    }
    std::fputs("the generated application context panicked during creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(casement::fatal_exit_code);
  }
  if (auto ran = casement::run(std::move(builder), std::move(*context)); !ran) {
    casement::fatal("error while running the application: " + ran.error());
  }
}

}  // namespace tessfold
