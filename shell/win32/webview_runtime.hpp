#pragma once

// Whether this machine has the WebView2 runtime, and what the user sees when it has none.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace casement::win32 {

// Where the runtime's installer records its version, in a `pv` value, relative to HKLM (in
// both registry views) and HKCU: the EdgeUpdate client key of the runtime's client id.
inline constexpr std::wstring_view webview_runtime_client_key =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The installed runtime's version the documented way: `pv` under the client key per machine
// (32-bit view, then 64-bit view), then per user. A missing key, a value that is not a string,
// an empty value or "0.0.0.0" means "not installed" at that place; none anywhere gives nothing.
// Tests pass a scratch key of their own.
std::optional<std::string> installed_webview_runtime(
    std::wstring_view client_key = webview_runtime_client_key);

// The end of the error text when no runtime is found.
inline constexpr std::string_view missing_runtime_error =
    "Could not find the webview runtime, make sure it is installed";

// Microsoft's download page for the runtime, the link in the dialog.
inline constexpr std::wstring_view webview_runtime_download_page =
    L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

// Shows the task dialog that tells the user the runtime is missing, with no owner window, and
// returns once the user has closed it. A click on its link opens the download page with the
// default browser and leaves the dialog open. The error says why the dialog could not be shown.
tl::expected<void, std::string> show_missing_runtime_dialog();

}  // namespace casement::win32
