/*
 * Checks sniff_mime_type, which names a type from the first bytes of a file or answers nothing
 * when no signature fits. A table pairs byte strings with the expected type, with near misses
 * beside the matches, and a second test runs the frontend files through the same function. Two
 * helpers build the samples whose lengths matter: mp3_frames sets the distance between two frame
 * headers, and mp4_box writes a box with its size in front.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/bridge/mime_sniff.hpp"
#include "tests/unit/assets_frontend_files.hpp"

namespace {

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

// Takes a std::string because many samples hold NUL bytes, which its stored length carries along.
Bytes bytes_of(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Used only in failure messages. The mask with 0xff brings a negative char into the range 0 to 255
// before it is printed.
std::string printable(const std::string& bytes) {
  std::string out;
  for (const char c : bytes.substr(0, 48)) {
    out += (c >= 0x20 && c < 0x7f) ? std::string(1, c) : "\\x" + std::to_string(c & 0xff);
  }
  return out;
}

// An MPEG-1 Layer III frame header at 128 kbit/s and 44.1 kHz: 417-byte frames.
std::string mp3_frames(std::size_t gap) {
  // At 128 kbit/s and 44.1 kHz a frame takes 144 * 128000 / 44100 = 417 bytes, rounded down, so a
  // gap of 417 puts the second header exactly where the first frame ends. `gap` must be at least
  // 4, as the subtraction below is unsigned.
  const std::string header = "\xff\xfb\x90\x64"s;
  return header + std::string(gap - header.size(), '\0') + header;
}

// `brands` is the major brand, four version bytes and the compatible brands. The size counts its
// own four bytes too: for "mp42", four zeros and "isommp42" the body is 4 + 16 = 20 bytes and the
// size 24. Only the last of the four size bytes is filled in, so a box must stay under 256 bytes.
std::string mp4_box(const std::string& brands) {
  const std::string body = "ftyp"s + brands;
  const auto size = static_cast<char>(4 + body.size());
  return "\0\0\0"s + size + body;
}

// No type means that the bytes must match no signature at all, which is not the same as expecting
// "text/plain".
struct SniffCase {
  std::string bytes;
  std::optional<std::string_view> type;
};

// Published signatures, and near misses that must not match.
const std::vector<SniffCase>& sniff_cases() {
  // Samples with a NUL inside need the `s` suffix. Without it the string would be built from a
  // char pointer and end at the first NUL, so the sample for "OggS\0\x02" would shrink to "OggS".
  static const std::vector<SniffCase> cases = {
      // HTML: any case, after whitespace, followed by a space or ">".
      {"<!DOCTYPE HTML>", "text/html"},
      {"<!doctype html>\n<html lang=\"en\">", "text/html"},
      {" \t\n\f\r<html>", "text/html"},
      {"<HTML ", "text/html"},
      {"<head>", "text/html"},
      {"<script>", "text/html"},
      {"<iframe ", "text/html"},
      {"<h1>", "text/html"},
      {"<div>", "text/html"},
      {"<font>", "text/html"},
      {"<table>", "text/html"},
      {"<a href=x>", "text/html"},
      {"<style>", "text/html"},
      {"<title>", "text/html"},
      {"<b>", "text/html"},
      {"<body>", "text/html"},
      {"<br>", "text/html"},
      {"<p>", "text/html"},
      {"<!-- x -->", "text/html"},
      {"<!-->", "text/html"},
      {"<html", std::nullopt},     // no terminating byte
      {"<html\n>", std::nullopt},  // only space or ">" terminate
      {"<abbr>", std::nullopt},
      {"<h2>", std::nullopt},
      {"\v<html>", std::nullopt},  // vertical tab is not skipped
      {"x<html>", std::nullopt},
      {std::string(1445, ' ') + "<html>", std::nullopt},  // beyond the resource header
      // Other scriptable and text formats.
      {"<?xml version=\"1.0\"?>", "text/xml"},
      {"\n <?xml", "text/xml"},
      {"%PDF-1.7", "application/pdf"},
      {" %PDF-1.7", std::nullopt},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xfe\xff\0h"s, "text/plain"},
      {"\xff\xfeh\0"s, "text/plain"},
      {"\xef\xbb\xbfhello", "text/plain"},
      // Images.
      {"\0\0\x01\0\x01\0"s, "image/x-icon"},
      {"\0\0\x02\0\x01\0"s, "image/x-icon"},
      {"BM6\0\0\0"s, "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a\x01\0"s, "image/gif"},
      {"GIF88a", std::nullopt},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x24\0\0\0WEBPXX8 "s, std::nullopt},
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
      {"\x89PNG\r\n\x1a", std::nullopt},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      // Audio and video.
      {".snd\0\0\0\x18"s, "audio/basic"},
      {"FORM\0\0\x10\0AIFFCOMM"s, "audio/aiff"},
      {"ID3\x03\0"s, "audio/mpeg"},
      {"OggS\0\x02"s, "application/ogg"},
      {"OggS\x01", std::nullopt},
      {"MThd\0\0\0\x06\0\x01"s, "audio/midi"},
      {"RIFF\x10\0\0\0AVI LIST"s, "video/avi"},
      {"RIFF\x10\0\0\0WAVEfmt "s, "audio/wave"},
      {mp4_box("mp42\0\0\0\0isommp42"s), "video/mp4"},
      {mp4_box("isom\0\0\0\0isommp41"s), "video/mp4"},
      {mp4_box("isom\0\0\0\0isomavc1"s), std::nullopt},
      {"\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\xf7\x81\x01\x42\x82\x84webm\x42\x87"s,
       "video/webm"},
      {"\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x88matroska"s, std::nullopt},
      {"\x1a\x45\xdf\xa3\x9f\x42\x82\x84webm"s, std::nullopt},  // needs a byte after it
      {mp3_frames(417), "audio/mpeg"},
      {mp3_frames(416), std::nullopt},  // second header not where the first frame ends
      {"\xff\xfb\x00\x64\xff\xfb\x00\x64"s, std::nullopt},  // free format: no frame size
      // Fonts.
      {std::string(34, '\x7f') + "LP" + "\0\x01"s, "application/vnd.ms-fontobject"},
      {"\0\x01\0\0\0\x0f"s, "font/ttf"},
      {"OTTO\0\x0b"s, "font/otf"},
      {"ttcf\0\x01"s, "font/collection"},
      {"wOFF\0\x01"s, "font/woff"},
      {"wOF2\0\x01"s, "font/woff2"},
      // Archives.
      {"\x1f\x8b\x08\0"s, "application/x-gzip"},
      {"\x1f\x8b\x07\0"s, std::nullopt},
      {"PK\x03\x04\x14\0"s, "application/zip"},
      {"Rar!\x1a\x07\0\xcf"s, "application/x-rar-compressed"},
      // Text without a signature.
      {"", std::nullopt},
      {"{\"a\": 1}", std::nullopt},
      {"body { color: red }", std::nullopt},
      {"// a script\nconst a = 1 < 2;", std::nullopt},
      {"\0"s, std::nullopt},
  };
  return cases;
}

// Both sides are optionals, so one comparison covers the matches and the rows that expect no type.
TEST(local_origin, sniffs_whatwg_signatures) {
  for (const auto& c : sniff_cases()) {
    EXPECT_EQ(casement::sniff_mime_type(bytes_of(c.bytes)), c.type) << printable(c.bytes);
  }
}

// The script and the stylesheet must give no type or text/plain, since those two results leave the
// choice to the file ending in content_type_for. Any other type would override ".js" or ".css".
TEST(local_origin, sniffs_only_the_document_of_the_starter_page) {
  EXPECT_EQ(casement::sniff_mime_type(read_frontend_file("index.html")), "text/html");
  for (const char* text : {"assets/index-C-4d6iVF.js", "assets/index-B-JtoQk5.css"}) {
    const auto type = casement::sniff_mime_type(read_frontend_file(text));
    // `*type` in the message is read only when the check fails, and it can fail only when a type
    // is set.
    EXPECT_TRUE(!type || *type == "text/plain") << text << ": " << *type;
  }
}

}  // namespace
