#pragma once

#include "shell/core/events.hpp"
#include "shell/core/resources.hpp"

namespace casement {

// State the built-in plugins share for the life of the application.
struct Services {
  EventBus events;
  ResourceTable resources;
};

}  // namespace casement
