/*
 * Guesses a media type from the first bytes of a resource. sniff_mime_type cuts the input to a
 * bounded header and runs the checks in a fixed order, where the first hit wins: HTML, other text
 * formats, images, audio and video, fonts, archives. Most formats are rows in signature tables
 * read by first_match; HTML, MP4, WebM and MP3 without a tag need matchers of their own. The
 * helpers that index bytes directly rely on their callers for bounds checks.
 */
#include "shell/bridge/mime_sniff.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace casement {
namespace {

using namespace std::string_view_literals;
using Header = std::span<const std::uint8_t>;

// Limits how much of a body is looked at. The largest frame the MP3 tables allow is 320000 * 144 /
// 32000 + 1 = 1441 bytes, so the four-byte header of the frame after it still just fits.
constexpr std::size_t resource_header_size = 1445;

bool is_whitespace(std::uint8_t byte) {
  return byte == 0x09 || byte == 0x0a || byte == 0x0c || byte == 0x0d || byte == 0x20;
}

std::size_t skip_whitespace(Header header) {
  std::size_t i = 0;
  while (i < header.size() && is_whitespace(header[i])) ++i;
  return i;
}

std::uint8_t byte_of(std::string_view text, std::size_t i) {
  return static_cast<std::uint8_t>(text[i]);
}

// --- Byte patterns ------------------------------------------------------------------------

enum class Leading { exact, skip_whitespace };

struct Signature {
  // With a mask, pattern bytes at masked-out positions must be zero, because matches masks the
  // header byte but not the pattern byte.
  std::string_view pattern;
  std::string_view mask;  // same length as the pattern; empty when every byte must match
  std::string_view type;
  Leading leading = Leading::exact;
};

bool matches(Header header, const Signature& signature) {
  const std::size_t start =
      signature.leading == Leading::skip_whitespace ? skip_whitespace(header) : 0;
  // start is at most the header size, so the subtraction cannot wrap. A header shorter than the
  // pattern is no match, even where the missing bytes would be masked out.
  if (header.size() - start < signature.pattern.size()) return false;
  for (std::size_t i = 0; i < signature.pattern.size(); ++i) {
    const std::uint8_t mask = signature.mask.empty() ? 0xff : byte_of(signature.mask, i);
    if ((header[start + i] & mask) != byte_of(signature.pattern, i)) return false;
  }
  return true;
}

std::optional<std::string_view> first_match(Header header, std::span<const Signature> table) {
  // Rows are tried from the top, so where two patterns could both match, the earlier row decides.
  for (const auto& signature : table) {
    if (matches(header, signature)) return signature.type;
  }
  return std::nullopt;
}

// Ignores bytes 4 to 7, which hold a chunk length that varies from file to file, and compares the
// tag before them and the format name after them.
constexpr std::string_view riff_mask = "\xff\xff\xff\xff\0\0\0\0\xff\xff\xff\xff"sv;

// Text formats a page may script: the XML and PDF rows of the scriptable table (HTML has its
// own matcher below), then PostScript and the byte order marks.
constexpr std::array text_signatures{
    Signature{"<?xml"sv, {}, "text/xml"sv, Leading::skip_whitespace},
    Signature{"%PDF-"sv, {}, "application/pdf"sv},
    Signature{"%!PS-Adobe-"sv, {}, "application/postscript"sv},
    Signature{"\xfe\xff"sv, {}, "text/plain"sv},
    Signature{"\xff\xfe"sv, {}, "text/plain"sv},
    Signature{"\xef\xbb\xbf"sv, {}, "text/plain"sv},
};

// The sv suffix matters in these tables: it keeps zero bytes, so the first pattern has four bytes.
// Built from a plain character pointer, the view would end at the first zero and be empty, and an
// empty pattern matches everything.
constexpr std::array image_signatures{
    Signature{"\0\0\x01\0"sv, {}, "image/x-icon"sv},
    Signature{"\0\0\x02\0"sv, {}, "image/x-icon"sv},
    Signature{"BM"sv, {}, "image/bmp"sv},
    Signature{"GIF87a"sv, {}, "image/gif"sv},
    Signature{"GIF89a"sv, {}, "image/gif"sv},
    Signature{"RIFF\0\0\0\0WEBPVP"sv, "\xff\xff\xff\xff\0\0\0\0\xff\xff\xff\xff\xff\xff"sv,
              "image/webp"sv},
    Signature{"\x89PNG\r\n\x1a\n"sv, {}, "image/png"sv},
    Signature{"\xff\xd8\xff"sv, {}, "image/jpeg"sv},
};

constexpr std::array audio_video_signatures{
    Signature{".snd"sv, {}, "audio/basic"sv},
    Signature{"FORM\0\0\0\0AIFF"sv, riff_mask, "audio/aiff"sv},
    Signature{"ID3"sv, {}, "audio/mpeg"sv},
    Signature{"OggS\0"sv, {}, "application/ogg"sv},
    Signature{"MThd\0\0\0\x06"sv, {}, "audio/midi"sv},
    Signature{"RIFF\0\0\0\0AVI "sv, riff_mask, "video/avi"sv},
    Signature{"RIFF\0\0\0\0WAVE"sv, riff_mask, "audio/wave"sv},
};

// An embedded OpenType font carries "LP" after 34 bytes of other header fields.
constexpr std::string_view eot_pattern =
    "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP"sv;
constexpr std::string_view eot_mask =
    "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\xff"sv;
// matches reads the mask at each pattern position, so a shorter mask would be read past its end.
// 34 ignored bytes plus "LP" make 36.
static_assert(eot_pattern.size() == 36 && eot_mask.size() == 36);

constexpr std::array font_signatures{
    Signature{eot_pattern, eot_mask, "application/vnd.ms-fontobject"sv},
    Signature{"\0\x01\0\0"sv, {}, "font/ttf"sv},
    Signature{"OTTO"sv, {}, "font/otf"sv},
    Signature{"ttcf"sv, {}, "font/collection"sv},
    Signature{"wOFF"sv, {}, "font/woff"sv},
    Signature{"wOF2"sv, {}, "font/woff2"sv},
};

constexpr std::array archive_signatures{
    Signature{"\x1f\x8b\x08"sv, {}, "application/x-gzip"sv},
    Signature{"PK\x03\x04"sv, {}, "application/zip"sv},
    Signature{"Rar!\x1a\x07\0"sv, {}, "application/x-rar-compressed"sv},
};

// --- HTML --------------------------------------------------------------------------------

constexpr std::array html_openings{
    "<!DOCTYPE HTML"sv,
    "<HTML"sv,
    "<HEAD"sv,
    "<SCRIPT"sv,
    "<IFRAME"sv,
    "<H1"sv,
    "<DIV"sv,
    "<FONT"sv,
    "<TABLE"sv,
    "<A"sv,
    "<STYLE"sv,
    "<TITLE"sv,
    "<B"sv,
    "<BODY"sv,
    "<BR"sv,
    "<P"sv,
    "<!--"sv,
};

// Only the header bytes go through this; the openings are already written in capitals.
std::uint8_t ascii_upper(std::uint8_t byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<std::uint8_t>(byte - 'a' + 'A') : byte;
}

// One of the openings, in any ASCII case, followed directly by a space or ">".
bool is_html(Header header) {
  const std::size_t start = skip_whitespace(header);
  for (const auto opening : html_openings) {
    // Strictly more bytes than the opening are needed, because the byte after it is read below.
    // That byte is what keeps "<B" from matching "<BODY>": it finds an "O" there, and the longer
    // entry matches later. A tag cut off right after its name is not recognised.
    if (header.size() - start <= opening.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < opening.size() && same; ++i) {
      same = ascii_upper(header[start + i]) == byte_of(opening, i);
    }
    const std::uint8_t after = header[start + opening.size()];
    if (same && (after == ' ' || after == '>')) return true;
  }
  return false;
}

// --- Media containers --------------------------------------------------------------------

bool bytes_equal(Header header, std::size_t at, std::string_view text) {
  if (at > header.size() || header.size() - at < text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (header[at + i] != byte_of(text, i)) return false;
  }
  return true;
}

std::uint32_t read_be32(Header header, std::size_t at) {
  // Needs four readable bytes at the given position, which is_mp4 checks first. The bytes 00 00 00
  // 18 give 24.
  return std::uint32_t{header[at]} << 24 | std::uint32_t{header[at + 1]} << 16 |
         std::uint32_t{header[at + 2]} << 8 | std::uint32_t{header[at + 3]};
}

// An "ftyp" box whose major brand or one of whose compatible brands starts with "mp4".
bool is_mp4(Header header) {
  if (header.size() < 12) return false;
  const std::uint32_t box_size = read_be32(header, 0);
  // The whole box must lie within the header, which also bounds the brand loop below. A box of 24
  // bytes has its major brand at 8 and compatible brands at 16 and 20; bytes 12 to 15 are the
  // minor version and are skipped.
  if (header.size() < box_size || box_size % 4 != 0) return false;
  if (!bytes_equal(header, 4, "ftyp")) return false;
  if (bytes_equal(header, 8, "mp4")) return true;
  for (std::size_t at = 16; at < box_size; at += 4) {
    if (bytes_equal(header, at, "mp4")) return true;
  }
  return false;
}

// Length of the EBML variable-size integer that starts at the given byte.
std::size_t vint_length(Header header, std::size_t at) {
  // The length is one more than the number of zero bits before the first set bit: 0x84 gives 1,
  // 0x40 gives 2. The caller must make sure the start byte lies within the header.
  constexpr std::size_t max_length = 8;
  std::uint8_t mask = 0x80;
  std::size_t length = 1;
  while (length < max_length && length < header.size() && (header[at] & mask) == 0) {
    mask >>= 1;
    ++length;
  }
  return length;
}

// An EBML document whose DocType element, within the first 38 bytes, says "webm".
bool is_webm(Header header) {
  if (!bytes_equal(header, 0, "\x1a\x45\xdf\xa3"sv)) return false;
  for (std::size_t at = 4; at < header.size() && at < 38; ++at) {
    // The first 42 82 found settles the answer, as every path after it returns. In 42 82 84 "webm"
    // the 84 is a one-byte size, so value moves past it to the "w". At least one more byte must
    // follow the four compared ones.
    if (!bytes_equal(header, at, "\x42\x82"sv)) continue;
    std::size_t value = at + 2;
    if (value >= header.size()) return false;
    value += vint_length(header, value);
    if (value + 4 >= header.size()) return false;
    while (value < header.size() && header[value] == 0) ++value;  // padded sequence
    return bytes_equal(header, value, "webm");
  }
  return false;
}

struct Mp3Frame {
  std::uint32_t version;
  std::uint32_t bit_rate;
  std::uint32_t sample_rate;
  std::uint32_t padding;
};

bool is_mp3_header(Header header, std::size_t at) {
  if (at > header.size() || header.size() - at < 4) return false;
  // The first eleven bits must all be set. The checks below refuse bit rate index 15 and sample
  // rate index 3, which lie just past the ends of the tables in parse_mp3_frame.
  if (header[at] != 0xff || (header[at + 1] & 0xe0) != 0xe0) return false;
  const unsigned layer = (header[at + 1] & 0x06) >> 1;
  const unsigned bit_rate = (header[at + 2] & 0xf0) >> 4;
  const unsigned sample_rate = (header[at + 2] & 0x0c) >> 2;
  return layer != 0 && bit_rate != 15 && sample_rate != 3;
}

Mp3Frame parse_mp3_frame(Header header, std::size_t at) {
  static constexpr std::array<std::uint32_t, 15> mp3_rates{0,      32000,  40000,  48000,  56000,
                                                           64000,  80000,  96000,  112000, 128000,
                                                           160000, 192000, 224000, 256000, 320000};
  static constexpr std::array<std::uint32_t, 15> mp25_rates{0,     8000,   16000,  24000,  32000,
                                                            40000, 48000,  56000,  64000,  80000,
                                                            96000, 112000, 128000, 144000, 160000};
  static constexpr std::array<std::uint32_t, 3> sample_rates{44100, 48000, 32000};

  // Call this only after is_mp3_header has accepted the same position; neither the bounds nor the
  // table indexes are checked here.
  const std::uint32_t version = (header[at + 1] & 0x18) >> 3;
  const std::size_t rate_index = (header[at + 2] & 0xf0) >> 4;
  return Mp3Frame{
      .version = version,
      .bit_rate = (version & 0x01) != 0 ? mp3_rates[rate_index] : mp25_rates[rate_index],
      .sample_rate = sample_rates[(header[at + 2] & 0x0c) >> 2],
      .padding = static_cast<std::uint32_t>((header[at + 2] & 0x02) >> 1),
  };
}

std::size_t mp3_frame_size(const Mp3Frame& frame) {
  // For FF FB 90 00 the version bits are 3, the bit rate 128000 and the sample rate 44100, so the
  // size is 128000 * 144 / 44100 = 417 after integer division, with no padding. The largest
  // product, 320000 * 144, fits easily in 32 bits.
  const std::uint32_t scale = frame.version == 1 ? 72 : 144;
  return frame.bit_rate * scale / frame.sample_rate + frame.padding;
}

// Two consecutive MPEG audio frame headers, the second where the first frame's size says.
bool is_mp3_without_id3(Header header) {
  if (!is_mp3_header(header, 0)) return false;
  const std::size_t skip = mp3_frame_size(parse_mp3_frame(header, 0));
  // A bit rate index of 0 gives a size of 0 or 1, which would place the second header on top of
  // the first.
  if (skip < 4 || skip > header.size()) return false;
  return is_mp3_header(header, skip);
}

std::optional<std::string_view> sniff_audio_video(Header header) {
  // The cheap fixed patterns come first; the frame check runs last, for MP3 data that does not
  // start with "ID3".
  if (auto type = first_match(header, audio_video_signatures)) return type;
  if (is_mp4(header)) return "video/mp4"sv;
  if (is_webm(header)) return "video/webm"sv;
  if (is_mp3_without_id3(header)) return "audio/mpeg"sv;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> sniff_mime_type(std::span<const std::uint8_t> resource) {
  // An empty resource passes through every check unmatched and gives nothing. A byte order mark
  // does give "text/plain", which content_type_for treats as no answer.
  const Header header = resource.first(std::min(resource.size(), resource_header_size));
  if (is_html(header)) return "text/html"sv;
  if (auto type = first_match(header, text_signatures)) return type;
  if (auto type = first_match(header, image_signatures)) return type;
  if (auto type = sniff_audio_video(header)) return type;
  if (auto type = first_match(header, font_signatures)) return type;
  return first_match(header, archive_signatures);
}

}  // namespace casement
