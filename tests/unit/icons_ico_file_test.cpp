// The icon-file reader and the icon-decode build tool on small icon files made here, each
// with one fault, so every refusal is shown with the input that causes it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "icons/ico_file.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::HasSubstr;

// Most significant byte first, the order PNG uses: 32 becomes 00 00 00 20. The shift has to be
// signed, since the loop ends when it drops from 0 to -8.
void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// Least significant byte first, the order of the icon directory. Bits above the low 16 are
// dropped.
void put_le16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_le32(Bytes& out, std::uint32_t v) {
  // Low half first, so 0x12345678 is stored as 78 56 34 12.
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}

// The length field counts the data alone, while the CRC covers type and data together, which is
// why both are joined in body before the checksum is taken.
void put_chunk(Bytes& out, const std::string& type, const Bytes& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  Bytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// What a fixture PNG looks like; the defaults make a valid 8-bit RGBA image whose pixel at
// (x, y) is (x, y, 0x80, 0xFF).
struct PngSpec {
  // Used for both width and height, so fixtures are square.
  std::uint32_t side = 32;
  std::uint8_t bit_depth = 8;
  std::uint8_t colour_type = 6;
  std::uint8_t interlace = 0;
  // Each named chunk is written with the single data byte 'x' and a right CRC, so its presence is
  // the only fault.
  std::vector<std::string> extra_chunks_after_ihdr = {};
  // Only 2 splits the stream; other values write a single IDAT.
  int idat_count = 1;
  bool corrupt_pixel_data = false;  // IDAT holds no zlib stream, with a right CRC
};

// Serves as the source for make_png and as the expected result of decoding. Coordinates are cut to
// one byte, so pixels stay distinct up to a side of 256.
Bytes pixels_of(std::uint32_t side) {
  Bytes rgba;
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      rgba.insert(rgba.end(),
                  {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0x80, 0xFF});
    }
  }
  return rgba;
}

// Bit depth, colour type and interlace change only the header bytes; the pixel data is laid out as
// 8-bit RGBA without interlacing whatever they say. Fixtures that alter them therefore test
// refusal by header, not decoding.
Bytes make_png(const PngSpec& spec) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put_be32(ihdr, spec.side);
  put_be32(ihdr, spec.side);
  // The two zeros are the compression and filter methods. With the two sides before them, these
  // five bytes make the 13 that IHDR must have.
  ihdr.insert(ihdr.end(), {spec.bit_depth, spec.colour_type, 0, 0, spec.interlace});
  put_chunk(png, "IHDR", ihdr);
  for (const auto& type : spec.extra_chunks_after_ihdr) put_chunk(png, type, {'x'});

  const Bytes rgba = pixels_of(spec.side);
  Bytes raw;  // filter byte 0 before each row
  for (std::uint32_t y = 0; y < spec.side; ++y) {
    raw.push_back(0);
    // Each row takes 1 + 4 * side bytes, so a side of 32 gives 32 * 129 = 4128 bytes before
    // compression.
    raw.insert(raw.end(), rgba.begin() + y * spec.side * 4, rgba.begin() + (y + 1) * spec.side * 4);
  }
  // compressBound gives the worst-case size; compress then overwrites length with the real one, so
  // the buffer can be trimmed only afterwards.
  uLongf length = compressBound(static_cast<uLong>(raw.size()));
  Bytes compressed(length);
  compress(compressed.data(), &length, raw.data(), static_cast<uLong>(raw.size()));
  compressed.resize(length);
  if (spec.corrupt_pixel_data) {
    compressed.assign({'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'});
  }
  // Split the stream when asked to; a valid PNG may do so, our icons must not.
  const std::size_t half = compressed.size() / 2;
  if (spec.idat_count == 2) {
    put_chunk(png, "IDAT", Bytes(compressed.begin(), compressed.begin() + half));
    put_chunk(png, "IDAT", Bytes(compressed.begin() + half, compressed.end()));
  } else {
    put_chunk(png, "IDAT", compressed);
  }
  put_chunk(png, "IEND", {});
  return png;
}

// The directory fields are set apart from the image, so an entry can contradict the PNG it points
// to.
struct IcoSpec {
  std::uint8_t stored_side;  // 0 for 256
  Bytes image;
  std::uint16_t planes = 1;
  std::uint16_t bits = 32;
};

// Lays out a 6-byte header, one 16-byte entry per image, then the image bytes in the same order.
// With two images the first offset is 6 + 32 = 38, and each later one grows by the size of the
// image before it.
Bytes make_ico(const std::vector<IcoSpec>& images) {
  Bytes ico;
  put_le16(ico, 0);
  put_le16(ico, 1);
  put_le16(ico, static_cast<std::uint32_t>(images.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const auto& image : images) {
    ico.insert(ico.end(), {image.stored_side, image.stored_side, 0, 0});
    put_le16(ico, image.planes);
    put_le16(ico, image.bits);
    put_le32(ico, static_cast<std::uint32_t>(image.image.size()));
    put_le32(ico, offset);
    offset += static_cast<std::uint32_t>(image.image.size());
  }
  for (const auto& image : images) ico.insert(ico.end(), image.image.begin(), image.image.end());
  return ico;
}

// The order matters: the decode tool test relies on image 1 being the 32x32 one.
Bytes valid_ico() {
  return make_ico({{32, make_png({})}, {0, make_png({.side = 256})}});
}

TEST(icons, reader_accepts_png_icons_and_decodes_straight_rgba) {
  const Bytes ico = valid_ico();
  const auto images = tessfold::icons::read_png_icon_file(ico);
  ASSERT_TRUE(images) << images.error();
  ASSERT_EQ(images->size(), 2u);
  EXPECT_EQ((*images)[0].width, 32u);
  EXPECT_EQ((*images)[1].width, 256u) << "a stored 0 means 256";
  EXPECT_EQ((*images)[1].height, 256u);

  // Compares 32 * 32 * 4 = 4096 bytes with the generator's own output, so a swapped channel or row
  // order would show.
  const auto rgba = tessfold::icons::decode_rgba((*images)[0]);
  ASSERT_TRUE(rgba) << rgba.error();
  EXPECT_EQ(*rgba, pixels_of(32));
}

struct BadIco {
  std::string name;
  Bytes ico;
  // A part of the expected error, matched as a substring.
  std::string message;
};

std::vector<BadIco> bad_icons() {
  Bytes wrong_type = valid_ico();
  wrong_type[2] = 2;  // a cursor file
  Bytes no_images = {0, 0, 1, 0, 0, 0};
  Bytes truncated_directory = valid_ico();
  // Twenty bytes hold the header and part of the first entry, while the header still announces two
  // entries, which need 38.
  truncated_directory.resize(20);
  Bytes offset_past_end = valid_ico();
  // Entry 1 starts at byte 6 and its offset field fills bytes 18 to 21. Setting the top byte turns
  // offset 38 into 0x7F000026.
  offset_past_end[6 + 15] = 0x7F;  // the first image's offset, far beyond the file
  Bytes bad_crc = make_png({});
  // The CRC follows the 8-byte signature, 4 length bytes, 4 type bytes and 13 data bytes, hence
  // index 29. Flipping a bit is certain to change it, whatever its value.
  bad_crc[29] ^= 0x01;  // the IHDR CRC
  Bytes trailing = make_png({});
  trailing.push_back(0);
  Bytes cut_short = make_png({});
  // IEND takes 12 bytes, so this also removes the CRC of IDAT and the last 4 bytes of its data.
  cut_short.resize(cut_short.size() - 20);
  const Bytes bitmap = {40, 0, 0, 0, 32, 0, 0, 0, 64, 0, 0, 0, 1, 0, 32, 0};

  // The last row puts its fault in the second image, which shows that reading does not stop after
  // the first and that messages count images from 1.
  return {
      {"empty", {}, "too short for an icon file header"},
      {"cursor", wrong_type, "not an icon file"},
      {"no images", no_images, "icon file holds no images"},
      {"directory cut off", truncated_directory, "runs past the end of the file"},
      {"image outside the file", offset_past_end, "image 1: image data lies outside the file"},
      {"bitmap image", make_ico({{32, bitmap}}), "image 1: not a PNG image"},
      {"extra chunk", make_ico({{32, make_png({.extra_chunks_after_ihdr = {"tEXt"}})}}),
       "image 1: PNG chunks are IHDR, tEXt, IDAT, IEND; only IHDR, IDAT, IEND are allowed"},
      {"split IDAT", make_ico({{32, make_png({.idat_count = 2})}}),
       "PNG chunks are IHDR, IDAT, IDAT, IEND"},
      {"bad CRC", make_ico({{32, bad_crc}}), "PNG chunk IHDR has a wrong CRC"},
      {"bytes after IEND", make_ico({{32, trailing}}), "bytes follow the PNG's IEND chunk"},
      {"PNG cut short", make_ico({{32, cut_short}}), "image 1: PNG"},
      {"RGB", make_ico({{32, make_png({.colour_type = 2})}}),
       "PNG is not 8-bit RGBA (bit depth 8, colour type 2)"},
      {"16-bit", make_ico({{32, make_png({.bit_depth = 16})}}), "PNG is not 8-bit RGBA"},
      {"interlaced", make_ico({{32, make_png({.interlace = 1})}}), "PNG is interlaced"},
      {"size differs from directory", make_ico({{32, make_png({.side = 16})}}),
       "PNG is 16x16 but the directory says 32x32"},
      {"256 stored as 256 is impossible, 0 is 256", make_ico({{0, make_png({.side = 32})}}),
       "PNG is 32x32 but the directory says 256x256"},
      {"palette bit count", make_ico({{.stored_side = 32, .image = make_png({}), .bits = 8}}),
       "directory entry must say 1 plane and 32 bits a pixel, says 1 and 8"},
      {"fault in a later image",
       make_ico({{32, make_png({})}, {16, make_png({.side = 16, .interlace = 1})}}),
       "image 2: PNG is interlaced"},
  };
}

TEST(icons, reader_refuses_every_malformed_icon_file_saying_what_is_wrong) {
  for (const auto& bad : bad_icons()) {
    // Adds the case name to a failure, as the assertions below do not print it.
    SCOPED_TRACE(bad.name);
    const auto images = tessfold::icons::read_png_icon_file(bad.ico);
    ASSERT_FALSE(images);
    EXPECT_THAT(images.error(), HasSubstr(bad.message));
  }
}

// --- The build tool, run as the build runs it. ---

struct ToolRun {
  // The raw value from pclose, not a plain exit code, so the tests only tell zero from nonzero.
  int status;
  std::string output;  // standard output and standard error together
};

ToolRun run_icon_decode(const fs::path& ico, const fs::path& out) {
  // The quotes keep paths with spaces in one piece; a path must not contain a single quote itself.
  // popen captures standard output only, so 2>&1 is needed to see the error messages.
  const std::string command = std::string("'") + TESSFOLD_ICON_DECODE + "' '" + ico.string() +
                              "' '" + out.string() + "' 2>&1";
  // Closes the pipe if appending to the output throws.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ToolRun run{-1, ""};
  std::array<char, 512> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe.get())) run.output += buffer.data();
  // release gives up ownership first, so the pipe is closed once and its status can be kept.
  run.status = pclose(pipe.release());
  return run;
}

// A scratch folder of one test, removed afterwards.
class ScratchDir {
 public:
  // Must be constructed inside a running test, since current_test_info is null elsewhere. The test
  // name and process id keep tests running side by side out of each other's folders.
  ScratchDir() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    m_path = fs::temp_directory_path() /
             ("tessfold-" + std::string(test->name()) + "-" + std::to_string(::getpid()));
    fs::create_directories(m_path);
  }
  ~ScratchDir() { fs::remove_all(m_path); }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  fs::path path(const std::string& name) const { return m_path / name; }
  fs::path write(const std::string& name, const Bytes& bytes) const {
    // The temporary stream is closed at the end of this statement, so the bytes are flushed before
    // the path is handed to another process.
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return path(name);
  }

 private:
  fs::path m_path;
};

// The input holds two images, yet the width of 32 and the array size of 32 * 32 * 4 = 4096 must
// come from the first.
TEST(icons, decode_tool_writes_the_first_image_as_constant_data) {
  const ScratchDir dir;
  const fs::path out = dir.path("icon.inc");
  const ToolRun run = run_icon_decode(dir.write("good.ico", valid_ico()), out);
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream in(out);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_THAT(text, HasSubstr("default_window_icon_width = 32;"));
  EXPECT_THAT(text, HasSubstr("std::array<std::uint8_t, 4096> default_window_icon_rgba = {"));
  // Pixel (1, 0) is (1, 0, 0x80, 0xFF): the bytes follow the image, row by row.
  EXPECT_THAT(text, HasSubstr("0x00, 0x00, 0x80, 0xff, 0x01, 0x00, 0x80, 0xff,"));
}

TEST(icons, decode_tool_stops_naming_the_file_and_leaves_no_output) {
  const ScratchDir dir;
  const Bytes good = valid_ico();
  // Truncating to 30 bytes leaves the header whole but cuts the 38 bytes that two entries need.
  // The last case breaks only image 2, so the tool has to decode images it does not write out.
  const struct {
    std::string name;
    Bytes ico;  // empty: the file is not there
    std::string message;
  } cases[] = {
      {"missing.ico", {}, "cannot open the file"},
      {"truncated.ico", Bytes(good.begin(), good.begin() + 30),
       "icon directory of 2 entries runs past the end of the file"},
      {"extra-chunk.ico", make_ico({{32, make_png({.extra_chunks_after_ihdr = {"gAMA"}})}}),
       "image 1: PNG chunks are IHDR, gAMA, IDAT, IEND"},
      {"first-not-32.ico", make_ico({{16, make_png({.side = 16})}, {32, make_png({})}}),
       "image 1 is 16x16; the window icon must be 32x32"},
      {"broken-pixels-in-image-2.ico",
       make_ico({{32, make_png({})}, {16, make_png({.side = 16, .corrupt_pixel_data = true})}}),
       "image 2: cannot decode PNG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path ico = c.ico.empty() ? dir.path(c.name) : dir.write(c.name, c.ico);
    const fs::path out = dir.path("icon.inc");
    dir.write("icon.inc", {'o', 'l', 'd'});  // an earlier result must not survive a failure

    const ToolRun run = run_icon_decode(ico, out);
    EXPECT_NE(run.status, 0);
    // Ties the message to the tool name and the full input path, so a failed build says which file
    // is at fault.
    EXPECT_THAT(run.output, HasSubstr("icon-decode: error: " + ico.string() + ": " + c.message));
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
