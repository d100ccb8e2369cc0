#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <tl/expected.hpp>

#include "config/app_configuration.hpp"
#include "shell/core/context.hpp"

namespace tessfold {

// The configuration thread's name: its thread description on Windows. Linux keeps 15 bytes of
// a thread name, so there the thread shows as "generated conte"; the full name stays in the
// reports it writes.
inline constexpr std::string_view config_thread_name = "generated context creation";
inline constexpr std::size_t config_thread_stack = std::size_t{8} << 20;

// Builds the application context from the build's constants: configuration, package
// description, asset provider, default window icon and global scripts.
tl::expected<casement::Context, std::string> build_context(
    const config::BuildConstants& constants);

// How the configuration thread ended when it did not hand back a context.
enum class ContextFailure { thread_not_created, panicked };
struct ContextThreadError {
  ContextFailure kind;
  std::string message;
};

// Builds the context on a thread of its own with the given stack reservation, and waits for
// it without a time limit.
tl::expected<casement::Context, ContextThreadError> build_context_on_thread(
    const config::BuildConstants& constants, std::size_t stack_size);

// The configuration thread around any body: an error value or an exception escaping the
// body is reported as the thread's panic and comes back as `ContextFailure::panicked`.
using ContextBody = std::function<tl::expected<casement::Context, std::string>()>;
tl::expected<casement::Context, ContextThreadError> run_context_thread(ContextBody body,
                                                                       std::size_t stack_size);

// The whole run sequence. Returns only if the shell's run operation returned without error.
void run_application();

// The run sequence with another stack size for the configuration thread, for the cases that
// need the system to refuse the thread.
void run_application_with_config_stack(std::size_t stack_size);

// The run sequence with the built context changed before the shell runs it, for test builds
// whose windows differ from the shipped one.
using ContextChange = std::function<void(casement::Context&)>;
void run_application_with_change(const ContextChange& change);

}  // namespace tessfold
