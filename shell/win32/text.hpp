#pragma once

// UTF-8 <-> UTF-16 conversion and the system's error texts: the one place where the Windows
// backend turns its wide strings into the shell's UTF-8 ones and back.

#include <windows.h>

#include <string>
#include <string_view>

namespace casement::win32 {

// Ill-formed input becomes U+FFFD, as the system's converters make it.
std::wstring to_wide(std::string_view text);
// `room` is capacity left past the end, for a reader that reads a little beyond it.
std::string to_utf8(std::wstring_view text, std::size_t room = 0);

// The system's description of an error code (GetLastError or an HRESULT), followed by
// " (os error N)"; hexadecimal for HRESULTs.
std::string system_message(DWORD code);
std::string hresult_message(HRESULT result);

}  // namespace casement::win32
