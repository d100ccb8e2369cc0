#pragma once

#include <memory>

#include "shell/core/plugin.hpp"

namespace casement {

class EventBus;

// The "event" plugin: pages listen to, stop listening to and send events through `bus`.
// A listener belongs to the document of the web view that added it.
std::unique_ptr<Plugin> make_event_plugin(EventBus& bus);

}  // namespace casement
