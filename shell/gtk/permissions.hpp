#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/gobject_ptr.hpp"

namespace casement::gtk {

// Asks the user before a site shows notifications, uses location, camera or microphone, or
// reads the clipboard: one dialog per site origin and permission, whose answer holds for the
// rest of the session. Requests that mean nothing to the user on this desktop are refused.
class PermissionPrompts {
 public:
  PermissionPrompts() = default;
  ~PermissionPrompts();
  PermissionPrompts(const PermissionPrompts&) = delete;
  PermissionPrompts& operator=(const PermissionPrompts&) = delete;

  void watch(WebKitWebView* view);

  enum class Kind { notifications, location, camera, microphone, camera_and_microphone, clipboard };
  using Key = std::pair<std::string, Kind>;  // the site's origin and what it asks for

 private:
  struct Prompt {
    GtkWidget* dialog = nullptr;
    // Every request that waits for this dialog's answer.
    std::vector<GObjectPtr<WebKitPermissionRequest>> requests;
  };

  static gboolean on_request(WebKitWebView* view, WebKitPermissionRequest* request,
                             gpointer self) noexcept;
  void ask(WebKitWebView* view, const Key& key, WebKitPermissionRequest* request);
  void answer(Key key, gint response);  // by value: the key may live in the prompt it ends

  std::map<Key, bool> m_answers;
  std::map<Key, Prompt> m_prompts;
};

}  // namespace casement::gtk
