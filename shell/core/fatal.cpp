/*
 * Formats failure reports on standard error; one path then ends the process, the other returns to
 * its caller.
 */
#include "shell/core/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace casement {

void fatal(std::string_view message) noexcept {
  std::fprintf(stderr, "thread 'main' panicked:\n%.*s\n", static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
  // _Exit runs no atexit handlers and no static destructors, hence the explicit flush before it.
  std::_Exit(fatal_exit_code);
}

void report_thread_panic(std::string_view thread_name, std::string_view message) noexcept {
  std::fprintf(stderr, "thread '%.*s' panicked:\n%.*s\n", static_cast<int>(thread_name.size()),
               thread_name.data(), static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

}  // namespace casement
