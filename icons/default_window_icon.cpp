/*
 * Returns a view of the pixel constants included below, without copying or decoding them.
 */
#include "icons/default_window_icon.hpp"

#include <array>

namespace tessfold::icons {
namespace {

#include "default_window_icon_data.inc"

}  // namespace

RgbaImageRef default_window_icon() noexcept {
  return {default_window_icon_rgba, default_window_icon_width, default_window_icon_height};
}

}  // namespace tessfold::icons
