#pragma once

#include <string>

namespace casement::gtk {

// The id a tray icon is known by on the session bus (and so the name of its status notifier
// item object): the application id and the page's id joined by '_', with everything but
// letters and digits turned into '_'.
std::string tray_indicator_id(const std::string& application_id, const std::string& id);

}  // namespace casement::gtk
