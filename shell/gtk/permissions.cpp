// Permission prompts for notifications, location, camera, microphone and clipboard reads.
#include "shell/gtk/permissions.hpp"

#include <optional>

namespace casement::gtk {
namespace {

using Kind = PermissionPrompts::Kind;

// More requests than this waiting on one dialog are refused at once: a page that asks in a
// loop cannot make the program hold on to them all.
constexpr std::size_t max_waiting_requests = 32;

// Maps an engine request to the permission the user is asked about. No value means on_request
// denies it without a dialog, which also covers media requests for neither audio nor video.
std::optional<Kind> kind_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return Kind::notifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return Kind::location;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return Kind::clipboard;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const bool audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE;
    const bool video = webkit_user_media_permission_is_for_video_device(media) != FALSE;
    // A screen share also comes as a video request; it is not offered on this desktop.
    if (webkit_user_media_permission_is_for_display_device(media) != FALSE) return std::nullopt;
    // The pair is tested first because it is a permission of its own: an answer given for the
    // camera alone does not settle a later request for both.
    if (audio && video) return Kind::camera_and_microphone;
    if (video) return Kind::camera;
    if (audio) return Kind::microphone;
  }
  return std::nullopt;
}

// The phrase completes the dialog's "%s wants to %s", so each one starts with a verb in its base
// form.
const char* wish(Kind kind) {
  switch (kind) {
    case Kind::notifications:
      return "show notifications";
    case Kind::location:
      return "know your location";
    case Kind::camera:
      return "use your camera";
    case Kind::microphone:
      return "use your microphone";
    case Kind::camera_and_microphone:
      return "use your camera and microphone";
    case Kind::clipboard:
      return "read your clipboard";
  }
  return "";
}

// The origin of the page a view shows; empty for pages that have none to name.
std::string page_origin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  if (origin == nullptr) return {};
  GCharPtr text(webkit_security_origin_to_string(origin));
  webkit_security_origin_unref(origin);
  // Origins without a usable text become empty, which on_request refuses. Otherwise unrelated
  // pages would share the key "null" and with it one answer.
  if (!text || std::string_view(text.get()) == "null") return {};
  return text.get();
}

// Handed to both signal handlers of a dialog; the key lets them find the prompt again, or notice
// that it is already gone.
struct DialogContext {
  PermissionPrompts* prompts;
  PermissionPrompts::Key key;
};

}  // namespace

PermissionPrompts::~PermissionPrompts() {
  while (!m_prompts.empty()) answer(m_prompts.begin()->first, GTK_RESPONSE_NONE);
}

// The handler holds a plain pointer to this object, so the object must stay alive for as long as
// the view can emit the signal.
void PermissionPrompts::watch(WebKitWebView* view) {
  g_signal_connect(view, "permission-request", G_CALLBACK(on_request), this);
}

// Settles a request at once when it is unsupported, has no origin or was answered before, and
// otherwise leaves it to ask. TRUE tells the engine that the request is handled, even while it
// still waits for the user.
gboolean PermissionPrompts::on_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                       gpointer self) noexcept {
  auto* prompts = static_cast<PermissionPrompts*>(self);
  const auto kind = kind_of(request);
  const std::string origin = page_origin(view);
  if (!kind || origin.empty()) {
    // This refusal is not stored in m_answers, as no user decided it.
    webkit_permission_request_deny(request);
    return TRUE;
  }
  const Key key{origin, *kind};
  if (const auto known = prompts->m_answers.find(key); known != prompts->m_answers.end()) {
    if (known->second) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
  prompts->ask(view, key, request);
  return TRUE;
}

void PermissionPrompts::ask(WebKitWebView* view, const Key& key, WebKitPermissionRequest* request) {
  if (const auto open = m_prompts.find(key); open != m_prompts.end()) {
    // One dialog per site and permission: a repeated request waits for the same answer.
    if (open->second.requests.size() >= max_waiting_requests) {
      webkit_permission_request_deny(request);
    } else {
      // The reference keeps the request alive after the signal returns, until answer settles it.
      open->second.requests.push_back(GObjectPtr<WebKitPermissionRequest>::ref(request));
    }
    return;
  }
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                             GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                             "%s wants to %s", key.first.c_str(), wish(key.second));
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                           "Your answer holds for this site until you close the "
                                           "program.");
  gtk_window_set_title(GTK_WINDOW(dialog), "Permission request");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Block", GTK_RESPONSE_REJECT, "_Allow",
                         GTK_RESPONSE_ACCEPT, nullptr);
  // The entry exists before the handlers are connected, so a response or a destroy finds it, and a
  // second request for this key joins it.
  m_prompts[key] = Prompt{dialog, {GObjectPtr<WebKitPermissionRequest>::ref(request)}};

  // Only the destroy connection below carries the deleter. Freeing the context from the response
  // connection too would delete it twice.
  auto* context = new DialogContext{this, key};
  g_signal_connect_data(dialog, "response",
                        G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) noexcept {
                          auto* asked = static_cast<DialogContext*>(data);
                          // This call destroys the dialog, which can free the context before it
                          // returns, so the context must not be read afterwards.
                          asked->prompts->answer(asked->key, response);
                        }),
                        context, nullptr, G_CONNECT_DEFAULT);
  // A dialog that goes without an answer (its window closed) refuses, and asks again next time.
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) noexcept {
        auto* asked = static_cast<DialogContext*>(data);
        asked->prompts->answer(asked->key, GTK_RESPONSE_NONE);
      }),
      context, [](gpointer data, GClosure*) { delete static_cast<DialogContext*>(data); },
      G_CONNECT_DEFAULT);
  gtk_widget_show_all(dialog);
}

// Ends one prompt for each way it can finish: a button, a closed dialog or the destructor. An
// unknown key is normal here, because destroying the dialog calls this again.
void PermissionPrompts::answer(Key key, gint response) {
  const auto open = m_prompts.find(key);
  if (open == m_prompts.end()) return;
  Prompt prompt = std::move(open->second);
  // The entry goes before the dialog is destroyed, so the nested call from its destroy signal
  // finds nothing and returns instead of settling the requests twice.
  m_prompts.erase(open);
  const bool decided = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT;
  const bool allowed = response == GTK_RESPONSE_ACCEPT;
  // Only the two buttons leave a lasting answer. Any other response denies the waiting requests
  // now, and the next request opens a new dialog.
  if (decided) m_answers[key] = allowed;
  // One answer settles the whole queue: if two more requests arrived while the dialog was open,
  // Allow grants all three.
  for (const auto& request : prompt.requests) {
    if (allowed) {
      webkit_permission_request_allow(request.get());
    } else {
      webkit_permission_request_deny(request.get());
    }
  }
  gtk_widget_destroy(prompt.dialog);
}

}  // namespace casement::gtk
