#pragma once

// The pages the shell itself shows in a web view when the engine has nothing to show: a load
// that failed and a page whose process ended. They are loaded for the failing address, so they
// have exactly that address's rights, and they look like the starter page.

#include <string>
#include <string_view>

namespace casement::gtk {

enum class LoadFailure {
  name_not_resolved,
  connection_refused,
  connection_reset,
  timed_out,
  no_network,
  insecure_connection,
  other,
};

// The error page for `address`: what failed in plain words, the address, the engine's own
// description of the failure, and a "Try again" button that reloads the address.
std::string failed_load_page(LoadFailure failure, std::string_view address,
                             std::string_view detail);

// The page shown when the page's process ended, with a "Reload" button.
std::string crashed_page(std::string_view address);

}  // namespace casement::gtk
