// The shipped run sequence with a main window whose definition turns on the zoom keys and the
// developer tools, which the shipped definition leaves off.
#include "src/run_application.hpp"

int main() {
  tessfold::run_application_with_change([](casement::Context& context) {
    for (auto& window : context.config.app.windows) {
      window.zoom_hotkeys_enabled = true;
      window.devtools = true;
    }
  });
  return 0;
}
