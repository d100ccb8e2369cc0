#include <uriparser/Uri.h>

#include "config/url_parser.hpp"

namespace tessfold::config {
namespace {

std::string range_text(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

// Owns a parsed uriparser structure for the duration of one parse.
class ParsedUri {
 public:
  ParsedUri() = default;
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
  ~ParsedUri() { uriFreeUriMembersA(&m_uri); }
  UriUriA* get() { return &m_uri; }

 private:
  UriUriA m_uri{};
};

}  // namespace

tl::expected<UrlParts, std::string> split_url(std::string_view text) {
  ParsedUri parsed;
  const char* error_pos = nullptr;
  if (uriParseSingleUriExA(parsed.get(), text.data(), text.data() + text.size(), &error_pos) !=
      URI_SUCCESS) {
    const auto offset = error_pos == nullptr ? 0 : error_pos - text.data();
    return tl::make_unexpected("invalid URL at character " + std::to_string(offset));
  }
  const UriUriA& uri = *parsed.get();
  UrlParts parts{range_text(uri.scheme), range_text(uri.hostText), range_text(uri.portText), {}};
  // A path after a host, or one written with a leading "/", is absolute; an opaque one (as in
  // "data:text/html,hi") is kept as written.
  const bool absolute = uri.absolutePath == URI_TRUE || uri.hostText.first != nullptr;
  for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
    if (absolute || segment != uri.pathHead) parts.path += '/';
    parts.path += range_text(segment->text);
  }
  return parts;
}

}  // namespace tessfold::config
