#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/gtk/load_recovery.hpp"
#include "shell/gtk/permissions.hpp"
#include "shell/gtk/popups.hpp"

namespace casement::gtk {

// What a browser does on its own and WebKitGTK leaves to its embedder: error and crash pages,
// popup windows, downloads and permission prompts. None of it adds rights to any page.
class EngineDefaults {
 public:
  explicit EngineDefaults(RecoveryTiming timing)
      : m_timing(timing),
        m_popups([this](GtkWindow*, WebKitWebView* view) { adopt(view, "popup"); }) {}

  // Takes over the downloads of the shell's web context.
  void watch(WebKitWebContext* context);
  // Gives a web view every default; `name` names it in diagnostics.
  void adopt(WebKitWebView* view, std::string name);

 private:
  RecoveryTiming m_timing;
  PermissionPrompts m_permissions;
  Popups m_popups;
};

}  // namespace casement::gtk
