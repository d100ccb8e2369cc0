#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "shell/bridge/call_order.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace casement {
class App;
class Runtime;
}  // namespace casement

namespace casement::gtk {

// The page side's way in: the `ipc` custom scheme, the `casement` local origin and the
// `casement` native message channel, with the page scripts of every document.
class Transport {
 public:
  Transport(App& app, Runtime& runtime) : m_app(app), m_runtime(runtime) {}

  // Registers the shell's schemes on the context; must run before its first web view.
  void register_schemes(WebKitWebContext* context);
  // The content manager of one window's web view: its page scripts and message channel.
  WebKitUserContentManager* content_manager(const std::string& label);
  // Ties a web view to its content manager, so message-channel calls know their view.
  static void attach(WebKitUserContentManager* manager, WebKitWebView* view);
  // The label the shell gave a web view's window; empty when the view is not the shell's.
  static std::string view_label(WebKitWebView* view);

 private:
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self) noexcept;
  static void on_local_request(WebKitURISchemeRequest* request, gpointer self) noexcept;
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self) noexcept;

  // The page address a message-channel call is classified by. The channel carries no
  // engine-attached origin, so this is the view's committed address once its load is done.
  static std::string message_origin(WebKitUserContentManager* manager);

  App& m_app;
  Runtime& m_runtime;
  // Calls of every view run in the order they arrived, also when some are decoded away from
  // the main thread.
  CallOrder m_order;
  std::map<std::string, GObjectPtr<WebKitUserContentManager>> m_content_managers;
};

}  // namespace casement::gtk
