#pragma once

// Finding the code that creates a WebView2 environment. A packager may place Microsoft's
// redistributable WebView2Loader.dll beside the executable; it is used when it is there.
// Otherwise the installed runtime's own entry point is loaded from its folder, which the
// registry names. When neither can be loaded the runtime counts as missing.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/win32/com.hpp"
#include "shell/win32/webview2.hpp"

namespace casement::win32 {

// The SDK version whose interface facts the declarations follow; the runtime learns from the
// options object which interfaces the program expects.
inline constexpr std::wstring_view target_browser_version = L"138.0.3351.48";

// What the registry and the known folders say about where runtimes may live. Each value is
// empty when it is absent.
struct RuntimeFacts {
  std::wstring machine_folder;     // EBWebView under HKLM ClientState (32-bit view)
  std::wstring user_folder;        // EBWebView under HKCU ClientState
  std::wstring machine_version;    // pv under HKLM Clients (either view)
  std::wstring user_version;       // pv under HKCU Clients
  std::wstring program_files_x86;  // %ProgramFiles(x86)%
  std::wstring local_app_data;     // %LOCALAPPDATA%
};

// Reads the facts of this machine and user.
RuntimeFacts read_runtime_facts();

// The runtime DLLs to try, in order: the folders the registry names, then the folders the
// versions give (per-machine, then per-user). Versions that are empty or "0.0.0.0" give none.
std::vector<std::wstring> runtime_dll_candidates(const RuntimeFacts& facts);

// The folder of the running executable, with a trailing backslash.
std::wstring executable_folder();

// Starts creating an environment: the result arrives through the handler, unless the call
// itself fails (its HRESULT is returned).
struct EnvironmentFactory {
  std::wstring source;  // the DLL it was loaded from
  std::function<HRESULT(const std::wstring& user_data_folder,
                        webview2::ICoreWebView2EnvironmentOptions* options,
                        webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*)>
      create;
};

// WebView2Loader.dll beside the executable, else the first runtime candidate whose entry point
// loads. Nothing when neither loads: the runtime is missing.
std::optional<EnvironmentFactory> find_environment_factory(const std::wstring& executable_folder,
                                                           const RuntimeFacts& facts);

// The options object handed to the engine: the target version above, nothing else set.
ComPtr<webview2::ICoreWebView2EnvironmentOptions> make_environment_options();

}  // namespace casement::win32
