#pragma once

// The pages the shell itself shows in a web view when the engine has nothing to show: a load
// that failed and a page whose process ended; and how long a failed page waits before it tries
// again. The pages look like the starter page.

#include <chrono>
#include <string>
#include <string_view>

namespace casement {

enum class LoadFailure {
  name_not_resolved,
  connection_refused,
  connection_reset,
  timed_out,
  no_network,
  insecure_connection,
  other,
};

// How a shell page reaches the address it stands for again. An engine that can load a page's
// markup for the failing address (WebKitGTK) gives the page that address's rights and no other,
// and its button reloads the document. One that cannot (WebView2 shows it as a page of its
// own) gets a button that goes to the address, which stands in the markup as an escaped
// attribute, never in script text.
enum class PageForm { for_the_address, standalone };

// The error page for `address`: what failed in plain words, the address, the engine's own
// description of the failure, and a "Try again" button.
std::string failed_load_page(LoadFailure failure, std::string_view address,
                             std::string_view detail, PageForm form = PageForm::for_the_address);

// The page shown when the page's process ended, with a "Reload" button.
std::string crashed_page(std::string_view address, PageForm form = PageForm::for_the_address);

// Text made safe to stand as HTML element content or a quoted attribute value.
std::string escape_html(std::string_view text);

// How long a failed page waits before it tries again: a first delay that doubles after every
// failure of the same address, up to a ceiling.
class RetryBackoff {
 public:
  RetryBackoff(std::chrono::milliseconds first, std::chrono::milliseconds ceiling)
      : m_first(first), m_ceiling(ceiling), m_next(first) {}

  // The delay before the next attempt; every call doubles the one after it.
  std::chrono::milliseconds next();
  void reset() { m_next = m_first; }

 private:
  std::chrono::milliseconds m_first;
  std::chrono::milliseconds m_ceiling;
  std::chrono::milliseconds m_next;
};

// When a page that failed or crashed is tried again.
struct RecoveryTiming {
  // A failed load is retried after `first_retry`, doubling up to `max_retry` (and at once
  // where the desktop reports that the network has come back).
  std::chrono::milliseconds first_retry{2000};
  std::chrono::milliseconds max_retry{60000};
  // A crashed page reloads once on its own after `crash_reload`; a second crash within
  // `crash_window` waits for the user.
  std::chrono::milliseconds crash_reload{1000};
  std::chrono::milliseconds crash_window{60000};
};

}  // namespace casement
