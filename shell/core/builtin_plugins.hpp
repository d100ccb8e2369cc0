#pragma once

#include <memory>
#include <vector>

#include "shell/core/plugin.hpp"

namespace casement {

struct Context;
struct Services;

// The shell's own plugins, in registry order. Their page scripts are injected in this order.
// The plugins may keep references to the context and the services, which outlive them.
std::vector<std::unique_ptr<Plugin>> builtin_plugins(const Context& context, Services& services);

}  // namespace casement
