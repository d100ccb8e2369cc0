// Opening URLs and revealing files through the desktop's own handlers (GIO and D-Bus).
#include "shell/platform/desktop.hpp"

#include <gio/gio.h>

#include "shell/gtk/gobject_ptr.hpp"

namespace casement {
namespace {

std::string error_message(GError* raw) {
  gtk::GErrorPtr error(raw);
  return error ? std::string(error->message) : std::string("unknown error");
}

// A file URI for a path, or the error text for a path that is not absolute.
tl::expected<std::string, std::string> file_uri(const std::string& path) {
  if (!g_path_is_absolute(path.c_str())) {
    return tl::make_unexpected("path is not absolute: " + path);
  }
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    return tl::make_unexpected("path does not exist: " + path);
  }
  GError* error = nullptr;
  gtk::GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &error));
  if (!uri) return tl::make_unexpected(error_message(error));
  return std::string(uri.get());
}

}  // namespace

tl::expected<void, std::string> open_with_default_handler(std::string_view url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error) == FALSE) {
    return tl::make_unexpected("failed to open " + std::string(url) + ": " + error_message(error));
  }
  return {};
}

tl::expected<void, std::string> reveal_in_file_manager(const std::vector<std::string>& paths) {
  if (paths.empty()) return tl::make_unexpected(std::string("no paths to reveal"));
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  std::vector<std::string> folders;
  for (const auto& path : paths) {
    auto uri = file_uri(path);
    if (!uri) {
      g_variant_builder_clear(&uris);
      return tl::make_unexpected(uri.error());
    }
    g_variant_builder_add(&uris, "s", uri->c_str());
    gtk::GCharPtr folder(g_path_get_dirname(path.c_str()));
    folders.emplace_back(folder.get());
  }
  // The freedesktop file-manager interface selects the items; without one, open the folder.
  GError* error = nullptr;
  auto bus = gtk::GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  gtk::GErrorPtr bus_error(error);
  if (bus) {
    error = nullptr;
    GVariant* result = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    gtk::GErrorPtr call_error(error);
    if (result != nullptr) {
      g_variant_unref(result);
      return {};
    }
  } else {
    g_variant_builder_clear(&uris);
  }
  for (const auto& folder : folders) {
    auto uri = file_uri(folder);
    if (!uri) return tl::make_unexpected(uri.error());
    if (auto opened = open_with_default_handler(*uri); !opened) return opened;
  }
  return {};
}

}  // namespace casement
