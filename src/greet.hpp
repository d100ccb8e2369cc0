#pragma once

#include "shell/core/plugin.hpp"

namespace tessfold {

// The application's handler for bare commands. It knows one: `greet`.
bool handle_command(const casement::CommandCall& call);

// The greeting for a name, as `greet` answers it.
std::string greeting(std::string_view name);

}  // namespace tessfold
