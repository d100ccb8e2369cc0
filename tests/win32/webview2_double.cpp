// Stands in for the two places a WebView2 environment can come from, so the program's loading
// path runs under Wine, where no runtime exists. Built twice: as EmbeddedBrowserWebView.dll
// exporting the runtime's own entry point (CASEMENT_DOUBLE_RUNTIME), and as WebView2Loader.dll
// exporting the loader's. Each records the arguments it was called with into a file beside
// itself ("<dll>.record") and fails: the runtime's entry by its return value, the loader's
// through the completion handler, so both of the program's failure paths are taken.
#include <windows.h>

#include <cstdio>
#include <string>

#include "shell/win32/webview2.hpp"

namespace {

using namespace casement::win32::webview2;

HMODULE self_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&self_module), &module);
  return module;
}

std::string utf8(const wchar_t* text) {
  if (text == nullptr) return "(null)";
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  return out;
}

// One "name=value" line per argument, and what the options object answers.
void record(const char* entry, const std::string& arguments, const wchar_t* user_data_folder,
            IUnknown* options) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(self_module(), path, MAX_PATH);
  std::wstring file(path, length);
  file += L".record";
  FILE* out = _wfopen(file.c_str(), L"wb");
  if (out == nullptr) return;
  std::fprintf(out, "entry=%s\n%suserDataFolder=%s\n", entry, arguments.c_str(),
               utf8(user_data_folder).c_str());
  ICoreWebView2EnvironmentOptions* typed = nullptr;
  if (options != nullptr &&
      SUCCEEDED(options->QueryInterface(ICoreWebView2EnvironmentOptions::iid,
                                        reinterpret_cast<void**>(&typed)))) {
    LPWSTR value = nullptr;
    typed->get_TargetCompatibleBrowserVersion(&value);
    std::fprintf(out, "targetCompatibleBrowserVersion=%s\n", utf8(value).c_str());
    CoTaskMemFree(value);
    value = nullptr;
    typed->get_AdditionalBrowserArguments(&value);
    std::fprintf(out, "additionalBrowserArguments=%s\n", utf8(value).c_str());
    CoTaskMemFree(value);
    value = nullptr;
    typed->get_Language(&value);
    std::fprintf(out, "language=%s\n", utf8(value).c_str());
    CoTaskMemFree(value);
    typed->Release();
  } else {
    std::fprintf(out, "options=%s\n", options == nullptr ? "(null)" : "(not options)");
  }
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  const bool sta = SUCCEEDED(CoGetApartmentType(&type, &qualifier)) &&
                   (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
  std::fprintf(out, "singleThreadedApartment=%s\n", sta ? "yes" : "no");
  std::fclose(out);
}

}  // namespace

#ifdef CASEMENT_DOUBLE_RUNTIME
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  const std::string arguments = std::string("checkRunningInstance=") +
                                (checkRunningInstance ? "true" : "false") +
                                "\nruntimeType=" + std::to_string(runtimeType) +
                                "\nhandler=" + (handler == nullptr ? "(null)" : "set") + "\n";
  record("CreateWebViewEnvironmentWithOptionsInternal", arguments, userDataFolder,
         environmentOptions);
  return E_ACCESSDENIED;
}
#else
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  const std::string arguments = "browserExecutableFolder=" + utf8(browserExecutableFolder) +
                                "\nhandler=" + (handler == nullptr ? "(null)" : "set") + "\n";
  record("CreateCoreWebView2EnvironmentWithOptions", arguments, userDataFolder,
         environmentOptions);
  if (handler != nullptr) handler->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
  return S_OK;
}
#endif
