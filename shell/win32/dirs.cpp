// The user's folders through the known-folder API.
#include "shell/platform/dirs.hpp"

#include <windows.h>
// After windows.h, which it builds on.
#include <shlobj.h>

#include "shell/win32/dirs.hpp"
#include "shell/win32/text.hpp"

namespace casement {
namespace {

// Finds the user's standard folders and the program's own folder through Windows calls.
// desktop_dirs() fills one record from known_folder(), temp_folder() and executable_dir(), where a
// failed lookup leaves an empty string or an empty optional instead of an error.
// browsing_profile_folder() does report failure, with a message, and keeps its path in UTF-16.
std::optional<std::string> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::string> folder;
  if (SUCCEEDED(result) && path != nullptr && *path != L'\0') folder = win32::to_utf8(path);
  // Runs on success and failure alike, null included, and only after the path has been converted.
  CoTaskMemFree(path);
  return folder;
}

std::string temp_folder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  // A buffer that is too small yields the size needed, which is above MAX_PATH, so the buffer is
  // not read then.
  if (length == 0 || length > MAX_PATH) return {};
  // Trimming stops at three characters so that a drive root keeps its separator: "C:\Temp\"
  // becomes "C:\Temp", but "C:\" stays.
  std::wstring path(buffer, length);
  // GetTempPathW ends the folder with a separator; the shell's folders have none.
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return win32::to_utf8(path);
}

std::optional<std::string> executable_dir() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    // A cut-off path fills the whole buffer, so only a shorter length proves it complete;
    // otherwise the buffer doubles, 260 to 520 and so on.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return std::nullopt;
  return win32::to_utf8(path.substr(0, separator));
}

}  // namespace

DesktopDirs desktop_dirs() {
  DesktopDirs dirs;
  dirs.home = known_folder(FOLDERID_Profile).value_or("");
  dirs.config = known_folder(FOLDERID_RoamingAppData).value_or("");
  // Data shares the roaming folder with config, while cache and state share the local one.
  dirs.data = dirs.config;
  dirs.local_data = known_folder(FOLDERID_LocalAppData).value_or("");
  dirs.cache = dirs.local_data;
  dirs.state = dirs.local_data;
  dirs.temp = temp_folder();
  dirs.executable_dir = executable_dir();
  dirs.audio = known_folder(FOLDERID_Music);
  dirs.desktop = known_folder(FOLDERID_Desktop);
  dirs.documents = known_folder(FOLDERID_Documents);
  dirs.downloads = known_folder(FOLDERID_Downloads);
  dirs.pictures = known_folder(FOLDERID_Pictures);
  dirs.public_share = known_folder(FOLDERID_Public);
  dirs.templates = known_folder(FOLDERID_Templates);
  dirs.videos = known_folder(FOLDERID_Videos);
  return dirs;
}

PathRules path_rules() {
  return PathRules::windows;
}

namespace win32 {

tl::expected<std::wstring, std::string> browsing_profile_folder(std::string_view identifier) {
  wchar_t* path = nullptr;
  const HRESULT result =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &path);
  if (FAILED(result) || path == nullptr) {
    CoTaskMemFree(path);
    return tl::make_unexpected("the local application data folder is unknown: " +
                               hresult_message(result));
  }
  // Copied before the shell's buffer is freed on the next line.
  std::wstring folder(path);
  CoTaskMemFree(path);
  return folder + L"\\" + to_wide(identifier);
}

}  // namespace win32
}  // namespace casement
