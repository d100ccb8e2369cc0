// Opening URLs with their default handler and revealing files in Explorer, through the shell.
#include "shell/platform/desktop.hpp"

#include <windows.h>
// After windows.h, which they build on.
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "shell/win32/text.hpp"

namespace casement {
namespace {

struct PidlDeleter {
  void operator()(ITEMIDLIST* pidl) const { CoTaskMemFree(pidl); }
};
using Pidl = std::unique_ptr<ITEMIDLIST, PidlDeleter>;

tl::expected<Pidl, std::string> parse_path(const std::wstring& path, const std::string& shown) {
  ITEMIDLIST* pidl = nullptr;
  const HRESULT result = SHParseDisplayName(path.c_str(), nullptr, &pidl, 0, nullptr);
  if (FAILED(result)) {
    CoTaskMemFree(pidl);
    return tl::make_unexpected("failed to reveal " + shown + ": " + win32::hresult_message(result));
  }
  return Pidl(pidl);
}

bool is_absolute(const std::wstring& path) {
  const bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  const bool unc = path.starts_with(L"\\\\");
  return drive || unc;
}

}  // namespace

tl::expected<void, std::string> open_with_default_handler(std::string_view url) {
  const std::wstring wide = win32::to_wide(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error dialog of the shell's own: a failure goes back to the page as its error text.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpFile = wide.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info) == FALSE) {
    return tl::make_unexpected("failed to open " + std::string(url) + ": " +
                               win32::system_message(GetLastError()));
  }
  return {};
}

namespace {

using ItemsByFolder = std::map<std::wstring, std::vector<std::wstring>>;

// The items grouped by folder, as Explorer selects them one folder at a time. A path may be
// written with "/" as well as "\\"; the shell's parser takes only "\\".
tl::expected<ItemsByFolder, std::string> group_items(const std::vector<std::string>& paths) {
  if (paths.empty()) return tl::make_unexpected(std::string("no paths to reveal"));
  ItemsByFolder by_folder;
  for (const auto& path : paths) {
    std::wstring wide = win32::to_wide(path);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    if (!is_absolute(wide)) return tl::make_unexpected("path is not absolute: " + path);
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
      return tl::make_unexpected("path does not exist: " + path);
    }
    const auto separator = wide.find_last_of(L'\\');
    std::wstring folder = wide.substr(0, separator == 2 ? 3 : separator);
    by_folder[folder].push_back(std::move(wide));
  }
  return by_folder;
}

// Runs on a thread of its own, in a single-threaded apartment: Explorer may take its time.
tl::expected<void, std::string> show_items(const ItemsByFolder& by_folder) {
  for (const auto& [folder, items] : by_folder) {
    auto folder_pidl = parse_path(folder, win32::to_utf8(folder));
    if (!folder_pidl) return tl::make_unexpected(folder_pidl.error());
    std::vector<Pidl> owned;
    std::vector<LPCITEMIDLIST> children;
    for (const auto& item : items) {
      auto pidl = parse_path(item, win32::to_utf8(item));
      if (!pidl) return tl::make_unexpected(pidl.error());
      children.push_back(ILFindLastID(pidl->get()));
      owned.push_back(std::move(*pidl));
    }
    const HRESULT result = SHOpenFolderAndSelectItems(
        folder_pidl->get(), static_cast<UINT>(children.size()), children.data(), 0);
    if (FAILED(result)) {
      return tl::make_unexpected("failed to reveal " + win32::to_utf8(folder) + ": " +
                                 win32::hresult_message(result));
    }
  }
  return {};
}

constexpr UINT reveal_done_message = WM_APP + 1;

// One reveal: made on the UI thread, worked on another, finished back on the UI thread.
struct RevealJob {
  ItemsByFolder items;
  DesktopDone done;
  tl::expected<void, std::string> result;
};

LRESULT CALLBACK reply_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message != reveal_done_message) return DefWindowProcW(window, message, wparam, lparam);
  std::unique_ptr<RevealJob> job(reinterpret_cast<RevealJob*>(lparam));
  try {
    job->done(std::move(job->result));
  } catch (...) {
  }
  return 0;
}

// A message-only window of the UI thread that takes the workers' results back to it. Made on
// the first reveal, which the dispatcher runs on the UI thread.
HWND reply_window() {
  static const HWND window = [] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = reply_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"CasementRevealReplies";
    RegisterClassExW(&type);
    return CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           type.hInstance, nullptr);
  }();
  return window;
}

void work_on(std::unique_ptr<RevealJob> job, HWND reply) noexcept {
  try {
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    job->result = show_items(job->items);
    if (SUCCEEDED(apartment)) CoUninitialize();
  } catch (const std::exception& failure) {
    job->result = tl::make_unexpected(std::string("failed to reveal: ") + failure.what());
  } catch (...) {
    job->result = tl::make_unexpected(std::string("failed to reveal"));
  }
  // When the window is gone the program is ending, and nobody waits for the answer.
  if (PostMessageW(reply, reveal_done_message, 0, reinterpret_cast<LPARAM>(job.get())) != FALSE) {
    static_cast<void>(job.release());
  }
}

}  // namespace

// Paths are checked at once; Explorer is asked from a thread of its own, so the UI thread goes
// on while it opens, and `done` runs on the UI thread from its message loop.
void reveal_in_file_manager(const std::vector<std::string>& paths, DesktopDone done) {
  auto items = group_items(paths);
  if (!items) return done(tl::make_unexpected(items.error()));
  const HWND reply = reply_window();
  if (reply == nullptr) {
    return done(tl::make_unexpected("failed to reveal: " + win32::system_message(GetLastError())));
  }
  auto job = std::make_unique<RevealJob>();
  job->items = std::move(*items);
  job->done = std::move(done);
  RevealJob* const raw = job.get();
  try {
    std::thread([raw, reply] { work_on(std::unique_ptr<RevealJob>(raw), reply); }).detach();
  } catch (const std::system_error& failure) {
    return job->done(tl::make_unexpected(std::string("failed to reveal: ") + failure.what()));
  }
  // The worker owns it now.
  static_cast<void>(job.release());
}

}  // namespace casement
