#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace casement {

// Runs `body` on a new thread and waits for it to end, without a time limit. The thread gets
// `stack_size` bytes of stack, reserved up front and committed as it grows, and carries `name`
// where the system keeps thread names (as much of it as the system keeps). An exception that
// leaves `body` ends the thread as if `body` had returned. The error is the system's
// description of why the thread could not be created; `body` has not run then.
// Implemented per backend.
tl::expected<void, std::string> run_on_thread(std::string_view name, std::size_t stack_size,
                                              const std::function<void()>& body);

}  // namespace casement
