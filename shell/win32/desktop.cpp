// Opening URLs with their default handler and revealing files in Explorer, through the shell.
#include "shell/platform/desktop.hpp"

#include <windows.h>
// After windows.h, which they build on.
#include <shellapi.h>
#include <shlobj.h>

#include <map>
#include <memory>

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

tl::expected<void, std::string> reveal_items(const std::vector<std::string>& paths) {
  if (paths.empty()) return tl::make_unexpected(std::string("no paths to reveal"));
  // Explorer selects items one folder at a time.
  std::map<std::wstring, std::vector<std::wstring>> by_folder;
  for (const auto& path : paths) {
    std::wstring wide = win32::to_wide(path);
    if (!is_absolute(wide)) return tl::make_unexpected("path is not absolute: " + path);
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
      return tl::make_unexpected("path does not exist: " + path);
    }
    const auto separator = wide.find_last_of(L"\\/");
    std::wstring folder = wide.substr(0, separator == 2 ? 3 : separator);
    by_folder[folder].push_back(std::move(wide));
  }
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

}  // namespace

// Explorer is asked directly and answers at once, so the reply comes before this returns.
void reveal_in_file_manager(const std::vector<std::string>& paths, DesktopDone done) {
  done(reveal_items(paths));
}

}  // namespace casement
