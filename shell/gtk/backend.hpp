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
};

void set_test_hooks(TestHooks hooks);

// When failed and crashed pages are tried again, for cases that cannot wait for the real
// intervals. The program itself keeps the defaults.
void set_recovery_timing(RecoveryTiming timing);

}  // namespace casement::gtk
