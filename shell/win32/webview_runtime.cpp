/*
 * Looks up the installed WebView2 runtime's version in the registry and, separately, shows an
 * error dialog for when there is none. The lookup tries its places in turn and returns the first
 * version that passes the check, as UTF-8. The dialog blocks its caller in a modal loop, during
 * which link clicks come back through a callback. The two paths share no state, and neither calls
 * the other.
 */
#include "shell/win32/webview_runtime.hpp"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include "shell/win32/text.hpp"

namespace casement::win32 {
namespace {

// The `pv` string under one key; nothing when the key or a usable string value is missing.
std::optional<std::wstring> read_version(HKEY root, REGSAM view, std::wstring_view key) {
  HKEY opened = nullptr;
  const std::wstring path(key);
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::wstring> version;
  DWORD type = 0;
  DWORD size = 0;
  // The first query only learns type and byte count, so an empty, oversized or non-string value is
  // dropped before anything is allocated.
  if (RegQueryValueExW(opened, L"pv", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_SZ && size > 0 && size < 1024) {
    // The stored string need not end with a NUL; the buffer makes room for one.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    // Passing the size from the first query makes a value that has grown since then fail the read,
    // and it counts as missing.
    DWORD read = size;
    if (RegQueryValueExW(opened, L"pv", nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                         &read) == ERROR_SUCCESS &&
        type == REG_SZ) {
      // Sizes are in bytes: "1.2" stored with its NUL reads as 8, giving 4 characters, and the cut
      // at the NUL leaves 3.
      value.resize(std::min<std::size_t>(read / sizeof(wchar_t), value.size()));
      if (const auto end = value.find(L'\0'); end != std::wstring::npos) value.resize(end);
      version = std::move(value);
    }
  }
  RegCloseKey(opened);
  return version;
}

bool is_installed_version(const std::optional<std::wstring>& version) {
  return version && !version->empty() && *version != L"0.0.0.0";
}

HRESULT CALLBACK dialog_callback(HWND, UINT notification, WPARAM, LPARAM lparam,
                                 LONG_PTR) noexcept {
  if (notification == TDN_HYPERLINK_CLICKED && lparam != 0) {
    // No verb and the normal show state: what a double click on the address would do. The
    // dialog stays open whatever happens.
    ShellExecuteW(nullptr, nullptr, reinterpret_cast<const wchar_t*>(lparam), nullptr, nullptr,
                  SW_SHOWNORMAL);
  }
  // For a button click, S_OK lets the dialog close; S_FALSE would keep it open.
  return S_OK;
}

}  // namespace

std::optional<std::string> installed_webview_runtime(std::wstring_view client_key) {
  struct Place {
    HKEY root;
    REGSAM view;
  };
  const Place places[] = {
      {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
      {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
      {HKEY_CURRENT_USER, 0},
  };
  for (const auto& place : places) {
    auto version = read_version(place.root, place.view, client_key);
    if (is_installed_version(version)) return to_utf8(*version);
  }
  return std::nullopt;
}

tl::expected<void, std::string> show_missing_runtime_dialog() {
  const std::wstring link(webview_runtime_download_page);
  const std::wstring content =
      L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from "
      L"<a href=\"" + link + L"\">" + link + L"</a>\n\nYou may have it installed on another user "
      L"account, but it is not available for this one.\n";
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = nullptr;
  // Without the hyperlink flag the anchor would show as plain text and send no clicks.
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  // The config only borrows this pointer, so the string must outlive the dialog call.
  config.pszContent = content.c_str();
  config.pfCallback = dialog_callback;
  int button = 0;
  const HRESULT result = TaskDialogIndirect(&config, &button, nullptr, nullptr);
  if (FAILED(result)) return tl::make_unexpected(hresult_message(result));
  return {};
}

}  // namespace casement::win32
