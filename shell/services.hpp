#pragma once

#include "shell/events.hpp"
#include "shell/resources.hpp"

namespace casement {

// State the built-in plugins share for the life of the application.
struct Services {
  EventBus events;
  ResourceTable resources;
};

}  // namespace casement
