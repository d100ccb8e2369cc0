/*
 * Connects the web context and each web view to their default handlers; popup views come back
 * through `adopt`, so they get the same set.
 */
#include "shell/gtk/engine_defaults.hpp"

#include "shell/gtk/browser_keys.hpp"
#include "shell/gtk/downloads.hpp"

namespace casement::gtk {

void EngineDefaults::watch(WebKitWebContext* context) {
  save_downloads(context);
}

void EngineDefaults::adopt(WebKitWebView* view, std::string name) {
  recover_failed_loads(view, std::move(name), m_timing);
  download_unshowable_responses(view);
  m_permissions.watch(view);
  m_popups.watch(view);
  give_browser_keys(view);
}

}  // namespace casement::gtk
