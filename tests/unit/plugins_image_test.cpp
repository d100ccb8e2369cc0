#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "shell/plugins/image.hpp"
#include "shell/plugins/resources.hpp"
#include "tests/unit/plugins_call.hpp"

namespace casement {
namespace {

using testing::Answer;
using testing::error;
using testing::ok;

void put_u32_be(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_le(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_chunk(Bytes& png, const char* type, const Bytes& data) {
  put_u32_be(png, static_cast<std::uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  png.insert(png.end(), typed.begin(), typed.end());
  put_u32_be(png,
             static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A PNG of 8-bit RGB (channels 3) or RGBA (channels 4) pixels, rows top to bottom.
Bytes make_png(std::uint32_t width, std::uint32_t height, int channels, const Bytes& pixels) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  put_u32_be(header, width);
  put_u32_be(header, height);
  header.insert(header.end(), {8, static_cast<std::uint8_t>(channels == 4 ? 6 : 2), 0, 0, 0});
  put_chunk(png, "IHDR", header);
  Bytes raw;  // each row starts with filter type 0
  const std::size_t row = static_cast<std::size_t>(width) * channels;
  for (std::uint32_t y = 0; y < height && !pixels.empty(); ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y * row),
               pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes compressed(size);
  compress(compressed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  compressed.resize(size);
  put_chunk(png, "IDAT", compressed);
  put_chunk(png, "IEND", {});
  return png;
}

enum class BmpUse { icon, file };

// A 32-bit BMP: BGRA rows bottom to top. In an icon it has no file header, counts its rows
// twice and ends with a 1-bit mask.
Bytes make_bmp(std::uint32_t width, std::uint32_t height, const Bytes& rgba,
               BmpUse use = BmpUse::icon) {
  Bytes image;
  if (use == BmpUse::file) {
    image = {'B', 'M'};
    put_le(image, 54 + width * height * 4, 4);
    put_le(image, 0, 4);
    put_le(image, 54, 4);
  }
  put_le(image, 40, 4);
  put_le(image, width, 4);
  put_le(image, use == BmpUse::icon ? height * 2 : height, 4);
  put_le(image, 1, 2);
  put_le(image, 32, 2);
  for (int i = 0; i < 6; ++i) put_le(image, 0, 4);
  for (std::uint32_t y = height; y-- > 0;) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = &rgba[(y * width + x) * 4];
      image.insert(image.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  if (use == BmpUse::icon) {
    const std::uint32_t mask_row = ((width + 31) / 32) * 4;
    image.insert(image.end(), static_cast<std::size_t>(mask_row) * height, 0);
  }
  return image;
}

struct IconImage {
  std::uint32_t side;  // 256 is stored as 0
  Bytes data;          // a BMP or a PNG
};

Bytes make_ico(const std::vector<IconImage>& images) {
  Bytes ico;
  put_le(ico, 0, 2);
  put_le(ico, 1, 2);  // icon
  put_le(ico, static_cast<std::uint32_t>(images.size()), 2);
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const auto& image : images) {
    const auto side = static_cast<std::uint8_t>(image.side == 256 ? 0 : image.side);
    ico.insert(ico.end(), {side, side, 0, 0});
    put_le(ico, 1, 2);
    put_le(ico, 32, 2);
    put_le(ico, static_cast<std::uint32_t>(image.data.size()), 4);
    put_le(ico, offset, 4);
    offset += static_cast<std::uint32_t>(image.data.size());
  }
  for (const auto& image : images) ico.insert(ico.end(), image.data.begin(), image.data.end());
  return ico;
}

// Four pixels of distinct colours, one of them half transparent: straight values must
// come back unchanged, not premultiplied.
const Bytes two_by_two = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 200, 100, 50, 128};

class ImageCommands : public ::testing::Test {
 protected:
  Answer run(const char* command, const InvokePayload& payload) {
    return testing::call(*m_plugin, m_runtime, command, payload);
  }
  Answer run(const char* command, const nlohmann::json& args) {
    return run(command, InvokePayload(args));
  }
  // Makes an image with `command` and reads its size and pixels back.
  void expect_image(const char* command, const InvokePayload& payload, std::uint32_t width,
                    std::uint32_t height, const Bytes& rgba) {
    const Answer made = run(command, payload);
    ASSERT_TRUE(made.ok && made.value.is_number_unsigned()) << made;
    const auto rid = made.value.get<ResourceId>();
    EXPECT_EQ(run("size", {{"rid", rid}}), ok({{"width", width}, {"height", height}}));
    EXPECT_EQ(run("rgba", {{"rid", rid}}), ok(rgba));
  }

  testing::NoWindowsRuntime m_runtime;
  ResourceTable& m_resources = m_runtime.services().resources;
  std::unique_ptr<Plugin> m_plugin = make_image_plugin(m_resources);
};

TEST_F(ImageCommands, MakeImagesFromRgbaPngAndIco) {
  expect_image("new", nlohmann::json{{"rgba", two_by_two}, {"width", 2}, {"height", 2}}, 2, 2,
               two_by_two);
  const Bytes png = make_png(2, 2, 4, two_by_two);
  expect_image("from_bytes", nlohmann::json{{"bytes", png}}, 2, 2, two_by_two);
  expect_image("from_bytes", png, 2, 2, two_by_two);  // the call's whole byte payload
  // A plain 32-bit BMP file has no alpha channel: its fourth byte is padding.
  Bytes opaque = two_by_two;
  opaque[15] = 255;
  expect_image("from_bytes", nlohmann::json{{"bytes", make_bmp(2, 2, two_by_two, BmpUse::file)}}, 2,
               2, opaque);
  expect_image("from_bytes", nlohmann::json{{"bytes", make_ico({{2, make_bmp(2, 2, two_by_two)}})}},
               2, 2, two_by_two);
  // Without an alpha channel every pixel is opaque.
  expect_image("from_bytes", nlohmann::json{{"bytes", make_png(2, 1, 3, {1, 2, 3, 4, 5, 6})}}, 2, 1,
               {1, 2, 3, 255, 4, 5, 6, 255});
  EXPECT_EQ(m_resources.size(), 6U);
}

// Icon files keep their large images as PNG and the small ones as BMP; the largest image is
// the one made, whichever its form and wherever it stands in the directory.
TEST_F(ImageCommands, AnIconGivesItsLargestImage) {
  const Bytes small(4 * 4 * 4, 0x11);
  const Bytes large(256 * 256 * 4, 0x22);
  const Bytes medium(8 * 8 * 4, 0x33);
  expect_image("from_bytes",
               nlohmann::json{{"bytes", make_ico({{4, make_bmp(4, 4, small)},
                                                  {256, make_png(256, 256, 4, large)},
                                                  {8, make_bmp(8, 8, medium)}})}},
               256, 256, large);
  expect_image("from_bytes",
               nlohmann::json{{"bytes", make_ico({{4, make_png(4, 4, 4, small)},
                                                  {8, make_bmp(8, 8, medium)}})}},
               8, 8, medium);
}

TEST_F(ImageCommands, FromPathReadsRegularFilesOnly) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("tessfold-image-" + std::to_string(getpid()) + ".png");
  const Bytes png = make_png(2, 2, 4, two_by_two);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  expect_image("from_path", nlohmann::json{{"path", file.string()}}, 2, 2, two_by_two);
  // Cut at the NUL, the path would name the file that is there.
  const std::string cut = file.string() + std::string(1, '\0') + ".not-there";
  EXPECT_EQ(run("from_path", {{"path", cut}}),
            error("invalid args `path` for command `from_path`: a path cannot contain a NUL "
                  "character"));
  EXPECT_EQ(Image::from_path(cut).error(), "a path cannot contain a NUL character");

  std::ofstream(file, std::ios::binary) << "plain text";
  const Answer text = run("from_path", {{"path", file.string()}});
  EXPECT_FALSE(text.ok);
  EXPECT_EQ(text.value.get<std::string>().rfind("`" + file.string() + "`: could not decode", 0), 0U)
      << text;
  std::filesystem::remove(file);

  EXPECT_EQ(run("from_path", {{"path", file.string()}}),
            error("could not read image file `" + file.string() + "`: No such file or directory"));
  EXPECT_EQ(run("from_path", {{"path", "/dev/zero"}}), error("`/dev/zero` is not a regular file"));
  EXPECT_EQ(run("from_path", {{"path", "/"}}), error("`/` is not a regular file"));
  EXPECT_EQ(run("from_path", {{"path", ""}}), error("the path is empty"));
  EXPECT_EQ(m_resources.size(), 1U);
}

TEST_F(ImageCommands, DataThatIsNoImageOrTooLargeIsRefused) {
  const auto decode_error = [&](const Bytes& bytes) {
    const Answer answer = run("from_bytes", nlohmann::json{{"bytes", bytes}});
    EXPECT_FALSE(answer.ok) << answer;
    return answer.value.get<std::string>();
  };
  EXPECT_EQ(decode_error({}), "the image data is empty");
  EXPECT_EQ(decode_error({'h', 'e', 'l', 'l', 'o'}).rfind("could not decode the image: ", 0), 0U);
  // Data cut short is refused wherever the cut falls, even where the decoder alone would
  // hand out a part-read image or a smaller image of the icon.
  const std::string cut_short = "the image data ends before the image does";
  const Bytes png = make_png(16, 16, 4, Bytes(16 * 16 * 4, 7));
  const Bytes ico = make_ico(
      {{4, make_bmp(4, 4, Bytes(4 * 4 * 4, 1))}, {16, make_png(16, 16, 4, Bytes(16 * 16 * 4, 2))}});
  const Bytes bmp = make_bmp(16, 16, Bytes(16 * 16 * 4, 3), BmpUse::file);
  for (const Bytes* whole : {&png, &ico, &bmp}) {
    for (const std::size_t cut : {std::size_t{60}, whole->size() / 2, whole->size() - 1}) {
      const Bytes part(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(cut));
      const std::string text = decode_error(part);
      EXPECT_TRUE(text == cut_short || text.starts_with("could not decode the image: "))
          << cut << " of " << whole->size() << ": " << text;
    }
  }
  EXPECT_EQ(decode_error(Bytes(png.begin(), png.end() - 1)), cut_short);
  EXPECT_EQ(decode_error(Bytes(ico.begin(), ico.end() - 1)), cut_short);
  EXPECT_EQ(decode_error(Bytes(bmp.begin(), bmp.end() - 4)), cut_short);
  // Found by the image fuzzer: header sizes far beyond the data once made the decoder ask
  // for gigabytes before it looked at anything else.
  const auto with_le32 = [](Bytes bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
  };
  EXPECT_EQ(decode_error(with_le32(bmp, 14, 0x8b000028)), cut_short);
  EXPECT_EQ(decode_error(with_le32(bmp, 10, 0x7fffffff)), cut_short);
  EXPECT_EQ(decode_error(Bytes{'B', 'M', 0x46, 0}), cut_short);
  EXPECT_EQ(decode_error(with_le32(bmp, 46, 0xffffffff)), cut_short);  // colour count
  // Headers that claim far more pixels than the data holds stop before anything is allocated.
  EXPECT_EQ(decode_error(make_png(100000, 100000, 4, {})),
            "an image of 100000x100000 pixels is too large (at most 16384 pixels a side and "
            "67108864 pixels in all)");
  EXPECT_EQ(decode_error(make_png(16384, 16384, 4, {})),
            "an image of 16384x16384 pixels is too large (at most 16384 pixels a side and "
            "67108864 pixels in all)");
  EXPECT_EQ(m_resources.size(), 0U);
}

TEST_F(ImageCommands, RgbaThatDoesNotFitItsSizeIsRefused) {
  const auto make = [&](nlohmann::json rgba, nlohmann::json width, nlohmann::json height) {
    return run("new", {{"rgba", rgba}, {"width", width}, {"height", height}});
  };
  EXPECT_EQ(make(Bytes(12, 0), 2, 2), error("rgba has 12 bytes, but a 2x2 image needs 16"));
  EXPECT_EQ(make(Bytes{}, 0, 0), error("an image of 0x0 pixels has no pixels"));
  EXPECT_EQ(make(Bytes(4, 0), 20000, 1),
            error("an image of 20000x1 pixels is too large (at most 16384 pixels a side and "
                  "1048576 pixels in all)"));
  // The size is checked before the pixels are read: 2800 by 2800 pixels once held the UI
  // thread for seconds. A list that is not bytes at all is then never looked at.
  const std::string bound = " (at most 16384 pixels a side and 1048576 pixels in all)";
  EXPECT_EQ(make("AAAA", 2800, 2800), error("an image of 2800x2800 pixels is too large" + bound));
  EXPECT_EQ(make(Bytes(4, 0), 1025, 1024),
            error("an image of 1025x1024 pixels is too large" + bound));
  EXPECT_TRUE(check_image_size(1024, 1024, max_page_image_pixels));
  EXPECT_TRUE(check_image_size(16384, 64, max_page_image_pixels));
  EXPECT_EQ(check_image_size(16384, 65, max_page_image_pixels).error(),
            "an image of 16384x65 pixels is too large" + bound);
  // Encoded images keep the larger limit: a 2048 by 2048 icon file is fine.
  EXPECT_TRUE(check_image_size(2048, 2048));
  EXPECT_EQ(make({1, 256, 3, 4}, 1, 1),
            error("invalid args `rgba` for command `new`: invalid value: integer `256`, expected "
                  "u8"));
  EXPECT_EQ(make({1, -1, 3, 4}, 1, 1),
            error("invalid args `rgba` for command `new`: invalid value: integer `-1`, expected "
                  "u8"));
  EXPECT_EQ(make("AAAA", 1, 1),
            error("invalid args `rgba` for command `new`: invalid type: string \"AAAA\", expected "
                  "a sequence"));
  EXPECT_EQ(make(Bytes(4, 0), -1, 1),
            error("invalid args `width` for command `new`: invalid value: integer `-1`, expected "
                  "u32"));
  EXPECT_EQ(run("from_bytes", nlohmann::json::object()),
            error("invalid args `bytes` for command `from_bytes`: command from_bytes missing "
                  "required key bytes"));
  EXPECT_EQ(m_resources.size(), 0U);
}

// Something else in the table, as a menu would be.
struct NotAnImage final : Resource {};

TEST_F(ImageCommands, ResourceIdsAreCheckedAndClosedThroughTheResourcesPlugin) {
  const auto resources = make_resources_plugin(m_resources);
  const auto close = [&](nlohmann::json rid) {
    return testing::call(*resources, m_runtime, "close",
                         InvokePayload(nlohmann::json{{"rid", rid}}));
  };
  const Answer made = run("new", {{"rgba", Bytes(4, 9)}, {"width", 1}, {"height", 1}});
  ASSERT_TRUE(made.ok);
  const auto image = made.value.get<ResourceId>();
  const ResourceId other = m_resources.add(std::make_shared<NotAnImage>());

  EXPECT_EQ(run("size", {{"rid", other}}),
            error("resource id " + std::to_string(other) + " is not an image"));
  EXPECT_EQ(run("rgba", {{"rid", 999}}), error("resource id 999 not found"));
  EXPECT_EQ(
      run("rgba", {{"rid", "1"}}),
      error("invalid args `rid` for command `rgba`: invalid type: string \"1\", expected u32"));

  EXPECT_EQ(close(image), ok(nullptr));
  EXPECT_EQ(close(image), error("resource id " + std::to_string(image) + " not found"));
  EXPECT_EQ(run("size", {{"rid", image}}),
            error("resource id " + std::to_string(image) + " not found"));
  EXPECT_EQ(close(other), ok(nullptr));  // any kind of resource
  EXPECT_EQ(m_resources.size(), 0U);
  EXPECT_EQ(close(nullptr),
            error("invalid args `rid` for command `close`: invalid type: null, expected u32"));

  // A new image never gets a closed image's id.
  const Answer again = run("new", {{"rgba", Bytes(4, 9)}, {"width", 1}, {"height", 1}});
  ASSERT_TRUE(again.ok);
  EXPECT_GT(again.value.get<ResourceId>(), other);
}

}  // namespace
}  // namespace casement
