#pragma once

namespace casement {

// The per-process table of resources (images, menus, tray icons) that pages hold by id.
class ResourceTable {};

}  // namespace casement
