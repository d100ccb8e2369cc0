// URLs on Windows are split by the system's own parser, CreateUri.
#include <windows.h>
// After windows.h, which it builds on.
#include <urlmon.h>

#include "config/url_parser.hpp"
#include "shell/win32/com_ptr.hpp"
#include "shell/win32/text.hpp"

namespace tessfold::config {
namespace {

using casement::win32::ComPtr;

std::string property(IUri* uri, Uri_PROPERTY which) {
  BSTR value = nullptr;
  if (FAILED(uri->GetPropertyBSTR(which, &value, 0)) || value == nullptr) return {};
  std::string text = casement::win32::to_utf8({value, SysStringLen(value)});
  SysFreeString(value);
  return text;
}

}  // namespace

tl::expected<UrlParts, std::string> split_url(std::string_view text) {
  // CreateUri reads a NUL-terminated string: an embedded NUL would cut the URL short.
  if (text.find('\0') != std::string_view::npos) {
    return tl::make_unexpected(std::string("invalid URL: contains a NUL character"));
  }
  const std::wstring wide = casement::win32::to_wide(text);
  ComPtr<IUri> uri;
  // As written: no canonicalisation, no decoding; relative references parse too, so that the
  // shared rules can name them.
  // Unknown schemes are cracked too: the shell's own (casement://localhost) have hosts.
  const DWORD flags =
      Uri_CREATE_ALLOW_RELATIVE | Uri_CREATE_NO_CANONICALIZE | Uri_CREATE_NO_DECODE_EXTRA_INFO;
  const HRESULT result = CreateUri(wide.c_str(), flags, 0, uri.put());
  if (FAILED(result)) {
    return tl::make_unexpected("invalid URL: " + casement::win32::hresult_message(result));
  }
  UrlParts parts{property(uri.get(), Uri_PROPERTY_SCHEME_NAME),
                 property(uri.get(), Uri_PROPERTY_HOST), {},
                 property(uri.get(), Uri_PROPERTY_PATH)};
  // The port as written: CreateUri reports a scheme's default port for URLs that name none,
  // so the digits after the host in the authority are what counts.
  std::string authority = property(uri.get(), Uri_PROPERTY_AUTHORITY);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  const auto colon = authority.rfind(':');
  const auto bracket = authority.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    parts.port = authority.substr(colon + 1);
  }
  return parts;
}

}  // namespace tessfold::config
