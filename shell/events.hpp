#pragma once

namespace casement {

// The event system's registry of page listeners. Filled in by the event system.
class EventBus {};

}  // namespace casement
