#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "shell/core/shell_pages.hpp"

namespace casement::gtk {

// Gives a web view the engine's own answers to a main-frame load that failed (an error page
// of the shell's own, retried on its own) and to a page process that ended (a crash page and
// one reload). `name` names the view in the line written to standard error.
void recover_failed_loads(WebKitWebView* view, std::string name, RecoveryTiming timing);

}  // namespace casement::gtk
