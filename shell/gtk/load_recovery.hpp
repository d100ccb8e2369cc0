#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

namespace casement::gtk {

// When a page that failed or crashed is tried again.
struct RecoveryTiming {
  // A failed load is retried after `first_retry`, doubling up to `max_retry`, and at once
  // when the desktop reports that the network has come back.
  std::chrono::milliseconds first_retry{2000};
  std::chrono::milliseconds max_retry{60000};
  // A crashed page reloads once on its own after `crash_reload`; a second crash within
  // `crash_window` waits for the user.
  std::chrono::milliseconds crash_reload{1000};
  std::chrono::milliseconds crash_window{60000};
};

// Gives a web view the engine's own answers to a main-frame load that failed (an error page
// of the shell's own, retried on its own) and to a page process that ended (a crash page and
// one reload). `name` names the view in the line written to standard error.
void recover_failed_loads(WebKitWebView* view, std::string name, RecoveryTiming timing);

}  // namespace casement::gtk
