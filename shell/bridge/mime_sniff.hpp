#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace casement {

// The MIME type that the leading bytes of a resource identify, after the signatures of the
// WHATWG MIME Sniffing standard: HTML (leading whitespace skipped, case ignored), XML, PDF,
// PostScript, the UTF-16 and UTF-8 byte order marks (these give "text/plain"), images,
// audio and video (MP4, WebM and MP3 frames included), fonts and archives. Nothing when no
// signature matches: the caller then decides from other facts, such as the file name. Only
// the first 1,445 bytes are looked at, as in the standard.
std::optional<std::string_view> sniff_mime_type(std::span<const std::uint8_t> resource);

}  // namespace casement
