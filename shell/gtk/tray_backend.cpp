// Tray icons on GTK desktops: Ayatana AppIndicator, which speaks the status notifier protocol
// to the panel over the session bus and falls back to an XEmbed status icon without one.
// With no panel at all (a bare X server) the icon simply has nowhere to show.
#include "shell/gtk/tray_backend.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/menu_backend.hpp"

namespace casement::gtk {
namespace {

std::string default_icon_dir(const std::string& application_id) {
  GCharPtr dir(
      g_build_filename(g_get_user_runtime_dir(), application_id.c_str(), "tray-icons", nullptr));
  return dir.get();
}

// Writes the icon as a PNG under a fresh name in `dir`; desktops cache icons by name, so
// every change needs a new one. The file is made exclusively, never through a link.
tl::expected<std::string, std::string> write_icon(const std::string& dir, const IconImage& icon) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    return tl::make_unexpected("cannot make the folder " + dir +
                               " for tray icons: " + std::strerror(errno));
  }
  auto pixbuf = pixbuf_from_icon(icon);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!pixbuf ||
      gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &error, nullptr) == FALSE) {
    GErrorPtr failure(error);
    return tl::make_unexpected("cannot encode the tray icon" +
                               (failure ? ": " + std::string(failure->message) : std::string()));
  }
  GCharPtr bytes(buffer);
  std::string path = dir + "/tray-icon-XXXXXX.png";
  const int fd = g_mkstemp_full(path.data(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return tl::make_unexpected("cannot write a tray icon into " + dir + ": " +
                               std::strerror(errno));
  }
  gsize written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, bytes.get() + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = std::strerror(errno);
      ::close(fd);
      g_unlink(path.c_str());
      return tl::make_unexpected("cannot write the tray icon " + path + ": " + why);
    }
    written += static_cast<gsize>(n);
  }
  ::close(fd);
  return path;
}

class GtkTray final : public NativeTray {
 public:
  explicit GtkTray(const TrayOptions& options)
      : m_application_id(options.application_id),
        m_indicator(GObjectPtr<AppIndicator>::adopt(
            app_indicator_new(tray_indicator_id(options.application_id, options.id).c_str(), "",
                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS))),
        m_tooltip(options.tooltip) {
    set_menu(options.menu);
    set_title(options.title);
    app_indicator_set_status(m_indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
  }

  ~GtkTray() override {
    app_indicator_set_status(m_indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    m_indicator = {};
    if (m_menu != nullptr) gtk_widget_destroy(m_menu);
    if (!m_icon_file.empty()) g_unlink(m_icon_file.c_str());
  }

  // Settings that can fail come after construction, so a failure leaves no icon behind.
  tl::expected<void, std::string> start(const TrayOptions& options) {
    if (auto dir = set_temp_dir_path(options.temp_dir_path); !dir) return dir;
    return set_icon(options.icon);
  }

  tl::expected<void, std::string> set_icon(const std::optional<IconImage>& icon) override {
    std::string file;
    if (icon) {
      auto written = write_icon(icon_dir(), *icon);
      if (!written) return tl::make_unexpected(written.error());
      file = std::move(*written);
    }
    // The icon goes by its full path rather than by a name in an icon theme folder: panels
    // read both, and the indicator's own fallback icon reads past the end of GTK's theme
    // search path whenever a theme folder is set.
    app_indicator_set_icon_full(m_indicator.get(), file.c_str(), description());
    if (!m_icon_file.empty()) g_unlink(m_icon_file.c_str());
    m_icon_file = std::move(file);
    m_icon = icon;
    return {};
  }

  void set_menu(const std::shared_ptr<NativeMenuNode>& menu) override {
    GtkWidget* shown = menu ? new_gtk_menu(menu) : nullptr;
    // An indicator always needs a menu; an empty one stands for none.
    if (shown == nullptr) shown = gtk_menu_new();
    gtk_widget_show(shown);
    app_indicator_set_menu(m_indicator.get(), GTK_MENU(shown));
    if (m_menu != nullptr) gtk_widget_destroy(m_menu);
    m_menu = shown;
  }

  // The panel shows the icon's description where other desktops show a tooltip.
  void set_tooltip(const std::optional<std::string>& tooltip) override {
    m_tooltip = tooltip;
    const char* icon = app_indicator_get_icon(m_indicator.get());
    app_indicator_set_icon_full(m_indicator.get(), icon == nullptr ? "" : icon, description());
  }

  void set_title(const std::optional<std::string>& title) override {
    const char* text = title ? title->c_str() : nullptr;
    app_indicator_set_title(m_indicator.get(), text);
    app_indicator_set_label(m_indicator.get(), text == nullptr ? "" : text,
                            text == nullptr ? "" : text);
  }

  void set_visible(bool visible) override {
    app_indicator_set_status(m_indicator.get(),
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  }

  tl::expected<void, std::string> set_temp_dir_path(
      const std::optional<std::string>& path) override {
    if (path && !g_path_is_absolute(path->c_str())) {
      return tl::make_unexpected("the folder for tray icons must be an absolute path, not " +
                                 *path);
    }
    const auto previous = m_temp_dir;
    m_temp_dir = path;
    if (!m_icon) return {};
    // The icon moves to the new folder at once; on failure everything stays as it was.
    auto moved = set_icon(m_icon);
    if (!moved) m_temp_dir = previous;
    return moved;
  }

  // Template icons (tinted by the menu bar) and the choice of button that opens the menu
  // belong to other desktops; the panel decides both here.
  void set_icon_as_template(bool) override {}
  void set_show_menu_on_left_click(bool) override {}

 private:
  std::string icon_dir() const { return m_temp_dir.value_or(default_icon_dir(m_application_id)); }
  const char* description() const { return m_tooltip ? m_tooltip->c_str() : ""; }

  std::string m_application_id;
  GObjectPtr<AppIndicator> m_indicator;
  GtkWidget* m_menu = nullptr;
  std::optional<std::string> m_tooltip;
  std::optional<std::string> m_temp_dir;
  std::optional<IconImage> m_icon;
  std::string m_icon_file;
};

class GtkTrayPlatform final : public TrayPlatform {
 public:
  // The status notifier protocol gives applications no pointer events (a click on the icon
  // opens its menu in the panel, whose items report to the page themselves), so `event` is
  // never called here.
  tl::expected<std::unique_ptr<NativeTray>, std::string> create(
      const TrayOptions& options, std::function<void(const nlohmann::json&)>) override {
    auto tray = std::make_unique<GtkTray>(options);
    if (auto started = tray->start(options); !started) return tl::make_unexpected(started.error());
    return tray;
  }
};

}  // namespace

std::string tray_indicator_id(const std::string& application_id, const std::string& id) {
  std::string out = application_id + "_" + id;
  for (char& c : out) {
    if (!g_ascii_isalnum(c)) c = '_';
  }
  return out;
}

}  // namespace casement::gtk

namespace casement {

TrayPlatform& tray_platform() {
  static gtk::GtkTrayPlatform platform;
  return platform;
}

}  // namespace casement
