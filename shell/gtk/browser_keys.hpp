#pragma once

#include <webkit2/webkit2.h>

namespace casement::gtk {

// The keys a browser user expects in `view`, each after the page had its chance: a key the
// page handled (by its editor or with `preventDefault`) stays the page's. Ctrl+P prints,
// F5 and Ctrl+R reload (with Shift, bypassing the cache), Ctrl+F opens a find bar. Only keys
// the window received from the user reach them; events a script makes never leave the page.
// Zoom and developer-tool keys are not among them.
void give_browser_keys(WebKitWebView* view);

}  // namespace casement::gtk
