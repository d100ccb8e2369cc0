/*
 * Converts between UTF-8 and UTF-16 with two system calls each way, one to measure and one to
 * fill. Both error functions share one message lookup and append the code, so an unknown code
 * still yields text.
 */
#include "shell/win32/text.hpp"

#include <cstdio>

namespace casement::win32 {
namespace {

// FormatMessageW's text for a code, without its trailing line break; empty when the system
// has none.
std::string format_message(DWORD code) {
  wchar_t* buffer = nullptr;
  // Inserts are ignored because no arguments are passed for placeholders like %1. On failure the
  // buffer stays null, which LocalFree accepts.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer == nullptr ? L"" : std::wstring_view(buffer, length));
  LocalFree(buffer);
  // "Access is denied.\r\n" becomes "Access is denied", ready for the code in parentheses.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  return to_utf8(text);
}

}  // namespace

std::wstring to_wide(std::string_view text) {
  // The system converter reports a zero length as an error.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string to_utf8(std::wstring_view text, std::size_t room) {
  std::string narrow;
  if (text.empty()) return narrow;
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  // Reserved before the resize, so 10 bytes with room 64 get capacity for at least 74 in one
  // allocation.
  narrow.reserve(static_cast<std::size_t>(length) + room);
  narrow.resize(static_cast<std::size_t>(length));
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::string system_message(DWORD code) {
  std::string text = format_message(code);
  if (text.empty()) text = "unknown error";
  return text + " (os error " + std::to_string(code) + ")";
}

std::string hresult_message(HRESULT result) {
  std::string text = format_message(static_cast<DWORD>(result));
  if (text.empty()) text = "unknown error";
  char code[16];
  // E_FAIL gives 0x80004005: ten characters plus the terminator fit.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return text + " (HRESULT " + code + ")";
}

}  // namespace casement::win32
