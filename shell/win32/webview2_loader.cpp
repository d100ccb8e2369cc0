/*
 * Locates a WebView2 runtime and turns its exported creation function into a callable that makes
 * an environment. The registry and known folders are first read into a plain facts structure,
 * which is then expanded into an ordered list of DLL paths without further system calls. The
 * search tries the loader DLL in the given folder, then those paths, and the first DLL that loads
 * and has the expected export wins. Both routes return a callable with the same parameters, so the
 * caller need not know which one was found. The options object passed to that callable is a small
 * COM class implemented here.
 */
#include "shell/win32/webview2_loader.hpp"

#include <shlobj.h>
#include <knownfolders.h>

#include <array>
#include <memory>
#include <utility>

namespace casement::win32 {
namespace {

using webview2::ICoreWebView2EnvironmentOptions;

constexpr std::wstring_view runtime_client = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr std::wstring_view loader_dll = L"WebView2Loader.dll";
constexpr const char* loader_export = "CreateCoreWebView2EnvironmentWithOptions";
constexpr const char* runtime_export = "CreateWebViewEnvironmentWithOptionsInternal";
// The runtime keeps one build of its engine DLL per architecture; this program is x64.
constexpr std::wstring_view engine_dll = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr int evergreen_runtime = 0;

// A REG_SZ value, or empty when the key, the value or its text is missing.
std::wstring registry_text(HKEY root, const std::wstring& key, const wchar_t* name, DWORD view) {
  DWORD bytes = 0;
  const DWORD flags = RRF_RT_REG_SZ | view;
  // This first call only asks for the size, in bytes and including the terminator. Less than one
  // character means there is no text to read.
  if (RegGetValueW(root, key.c_str(), name, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes < sizeof(wchar_t)) {
    return {};
  }
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  // A value that grew since the size query no longer fits, so the call fails and the result is
  // empty, the same as a missing value.
  if (RegGetValueW(root, key.c_str(), name, flags, nullptr, text.data(), &bytes) != ERROR_SUCCESS) {
    return {};
  }
  // Drops the terminator that the byte count included: "1.2" arrives as 8 bytes, makes a
  // 4-character string and is cut to 3. Without this, the embedded null would end up in the middle
  // of joined paths.
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

std::wstring known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  std::wstring path;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw))) path = raw;
  // Runs after a failed lookup too; the pointer is then null, which CoTaskMemFree accepts.
  CoTaskMemFree(raw);
  return path;
}

bool installed_version(const std::wstring& version) {
  return !version.empty() && version != L"0.0.0.0";
}

std::wstring join(std::wstring folder, std::wstring_view name) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder + std::wstring(name);
}

// Keeps a DLL loaded for the life of the process once its entry point is in use.
FARPROC load_entry(const std::wstring& path, const char* name) {
  // With this flag the DLL's own dependencies are looked up from its folder instead of the
  // program's.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return nullptr;
  FARPROC entry = GetProcAddress(module, name);
  // Only a DLL without the export is released. On success the handle is dropped on purpose,
  // because the returned address is valid only while the module stays loaded.
  if (entry == nullptr) FreeLibrary(module);
  return entry;
}

template <typename Function>
Function entry_as(FARPROC entry) {
  // GetProcAddress hands out a generic function pointer; the export's type is known.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(entry));
}

// Getters hand out copies that the caller frees, as COM requires, and setters store their own
// copy, so no string is shared with the engine. Only the target version starts out set.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions() : m_target_version(target_browser_version) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) noexcept override {
    return give(m_arguments, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) noexcept override {
    return take(m_arguments, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) noexcept override {
    return give(m_language, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) noexcept override {
    return take(m_language, value);
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) noexcept override {
    return give(m_target_version, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) noexcept override {
    return take(m_target_version, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) noexcept override {
    if (allow == nullptr) return E_POINTER;
    *allow = m_single_sign_on;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) noexcept override {
    m_single_sign_on = allow;
    return S_OK;
  }

 private:
  // Unset strings come back as null with S_OK, as the engine expects of an options object.
  static HRESULT give(const std::optional<std::wstring>& field, LPWSTR* value) {
    if (value == nullptr) return E_POINTER;
    *value = co_task_copy(field ? &*field : nullptr);
    // A null result is an error only when there was text to copy; that is how a failed allocation
    // is told apart from an unset field.
    return field && *value == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  // Null clears the field, while an empty string is stored as a set value. The setters are
  // noexcept, so an exception has to become an HRESULT here; the new value is built before the
  // assignment, so a failed allocation leaves the old one in place.
  static HRESULT take(std::optional<std::wstring>& field, LPCWSTR value) {
    try {
      field = value == nullptr ? std::nullopt : std::optional<std::wstring>(value);
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  std::optional<std::wstring> m_arguments;
  std::optional<std::wstring> m_language;
  std::optional<std::wstring> m_target_version;
  BOOL m_single_sign_on = FALSE;
};

}  // namespace

RuntimeFacts read_runtime_facts() {
  const std::wstring clients = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + std::wstring(runtime_client);
  const std::wstring state = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" + std::wstring(runtime_client);
  RuntimeFacts facts;
  facts.machine_folder = registry_text(HKEY_LOCAL_MACHINE, state, L"EBWebView", RRF_SUBKEY_WOW6432KEY);
  facts.user_folder = registry_text(HKEY_CURRENT_USER, state, L"EBWebView", 0);
  facts.machine_version = registry_text(HKEY_LOCAL_MACHINE, clients, L"pv", RRF_SUBKEY_WOW6432KEY);
  if (!installed_version(facts.machine_version)) {
    facts.machine_version = registry_text(HKEY_LOCAL_MACHINE, clients, L"pv", RRF_SUBKEY_WOW6464KEY);
  }
  facts.user_version = registry_text(HKEY_CURRENT_USER, clients, L"pv", 0);
  facts.program_files_x86 = known_folder(FOLDERID_ProgramFilesX86);
  facts.local_app_data = known_folder(FOLDERID_LocalAppData);
  return facts;
}

// Order is priority: explicit folders come before paths built from a version, and machine-wide
// before per-user within each group. Nothing here checks that a file exists; loading it decides
// that.
std::vector<std::wstring> runtime_dll_candidates(const RuntimeFacts& facts) {
  std::vector<std::wstring> candidates;
  for (const auto* folder : {&facts.machine_folder, &facts.user_folder}) {
    if (!folder->empty()) candidates.push_back(join(*folder, engine_dll));
  }
  const std::array<std::pair<const std::wstring*, const std::wstring*>, 2> by_version{{
      {&facts.program_files_x86, &facts.machine_version},
      {&facts.local_app_data, &facts.user_version},
  }};
  for (const auto& [root, version] : by_version) {
    if (root->empty() || !installed_version(*version)) continue;
    candidates.push_back(
        join(join(join(*root, L"Microsoft\\EdgeWebView\\Application"), *version), engine_dll));
  }
  return candidates;
}

std::wstring executable_folder() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A truncated path reports the full buffer size as its length, so only a smaller number means
    // that it fitted. Otherwise the buffer doubles, from 260 to 520 characters and so on.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  // The trailing separator is kept: C:\App\x.exe gives C:\App\, to which join adds no second
  // backslash.
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::optional<EnvironmentFactory> find_environment_factory(const std::wstring& folder,
                                                           const RuntimeFacts& facts) {
  const std::wstring loader = join(folder, loader_dll);
  if (FARPROC entry = load_entry(loader, loader_export)) {
    auto create = entry_as<webview2::CreateEnvironmentWithOptions>(entry);
    return EnvironmentFactory{
        loader, [create](const std::wstring& user_data_folder,
                         ICoreWebView2EnvironmentOptions* options,
                         webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
          // The null browser folder leaves it to the loader to find the installed runtime.
          return create(nullptr, user_data_folder.c_str(), options, handler);
        }};
  }
  for (const auto& candidate : runtime_dll_candidates(facts)) {
    FARPROC entry = load_entry(candidate, runtime_export);
    // Only a failure to load or a missing export moves on to the next candidate. Once a factory is
    // returned, an error from calling it does not resume the search.
    if (entry == nullptr) continue;
    auto create = entry_as<webview2::CreateEnvironmentInternal>(entry);
    return EnvironmentFactory{
        candidate, [create](const std::wstring& user_data_folder,
                            ICoreWebView2EnvironmentOptions* options,
                            webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
          return create(true, evergreen_runtime, user_data_folder.c_str(), options, handler);
        }};
  }
  return std::nullopt;
}

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options() {
  // Each call makes a separate object, so settings changed on one do not carry over to another
  // environment.
  return ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions());
}

}  // namespace casement::win32
