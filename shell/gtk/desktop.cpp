// Opening URLs and revealing files through the desktop's own handlers (GIO and D-Bus).
#include "shell/platform/desktop.hpp"

#include <gio/gio.h>

#include <memory>
#include <set>
#include <string_view>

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

namespace {

// One reveal while it waits for the session bus and the file manager.
struct RevealJob {
  gtk::GVariantPtr uris;
  std::vector<std::string> folders;
  DesktopDone done;
};

void finish_reveal(std::unique_ptr<RevealJob> job, tl::expected<void, std::string> result) noexcept {
  try {
    job->done(std::move(result));
  } catch (...) {
    // The call's answer is gone; nothing else depends on it.
  }
}

// Without a file manager that selects items, open each item's folder instead, once however
// many of the items it holds. Starting the default handler does not wait for it.
void open_folders(std::unique_ptr<RevealJob> job) noexcept {
  try {
    std::set<std::string_view> opened;
    for (const auto& folder : job->folders) {
      if (!opened.insert(folder).second) continue;
      auto uri = file_uri(folder);
      if (!uri) return finish_reveal(std::move(job), tl::make_unexpected(uri.error()));
      if (auto opened = open_with_default_handler(*uri); !opened) {
        return finish_reveal(std::move(job), opened);
      }
    }
    finish_reveal(std::move(job), {});
  } catch (const std::exception& failure) {
    finish_reveal(std::move(job), tl::make_unexpected(std::string(failure.what())));
  }
}

void on_items_shown(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  gtk::GErrorPtr call_error(error);
  if (reply == nullptr) return open_folders(std::move(job));
  g_variant_unref(reply);
  finish_reveal(std::move(job), {});
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<RevealJob> job(static_cast<RevealJob*>(data));
  GError* error = nullptr;
  auto bus = gtk::GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, &error));
  gtk::GErrorPtr bus_error(error);
  if (!bus) return open_folders(std::move(job));
  // The freedesktop file-manager interface selects the items.
  GVariant* arguments = g_variant_new("(@ass)", job->uris.get(), "");
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", arguments, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_items_shown, job.release());
}

}  // namespace

void reveal_in_file_manager(const std::vector<std::string>& paths, DesktopDone done) {
  if (paths.empty()) return done(tl::make_unexpected(std::string("no paths to reveal")));
  auto job = std::make_unique<RevealJob>();
  job->done = std::move(done);
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& path : paths) {
    auto uri = file_uri(path);
    if (!uri) {
      g_variant_builder_clear(&uris);
      return job->done(tl::make_unexpected(uri.error()));
    }
    g_variant_builder_add(&uris, "s", uri->c_str());
    gtk::GCharPtr folder(g_path_get_dirname(path.c_str()));
    job->folders.emplace_back(folder.get());
  }
  job->uris.reset(g_variant_ref_sink(g_variant_builder_end(&uris)));
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, job.release());
}

}  // namespace casement
