#pragma once

#include <webkit2/webkit2.h>

namespace casement::gtk {

// Downloads as the engine's own default: responses a view cannot show and links with
// `download` are saved to the user's download folder under the suggested name, never over an
// existing file, under a temporary name until complete, and shown in a bar above the web view
// of the window that started them. Takes over every download of `context`.
void save_downloads(WebKitWebContext* context);

// Turns the main-frame responses `view` cannot show into downloads.
void download_unshowable_responses(WebKitWebView* view);

}  // namespace casement::gtk
