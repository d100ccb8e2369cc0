#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "shell/gtk/load_recovery.hpp"

namespace casement::gtk {

// Observation points for the end-to-end tests, which drive real pages through the engine.
// The program itself sets none.
struct TestHooks {
  // Called once a window's web view exists, before its first navigation.
  std::function<void(GtkWindow*, WebKitWebView*)> webview_created;
  // When failed and crashed pages are tried again.
  RecoveryTiming recovery_timing;
};

void set_test_hooks(TestHooks hooks);

}  // namespace casement::gtk
