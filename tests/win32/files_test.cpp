// Files the plugins open, named by a page in UTF-8, under names the system's code page cannot
// spell: the Windows side must open them through the wide-character API.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "shell/plugins/image.hpp"
#include "shell/win32/text.hpp"

namespace casement {
namespace {

using win32::to_utf8;

// One pixel, rgba(28, 89, 255, 200).
constexpr std::uint8_t one_pixel_png[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0x90, 0x89, 0xfc, 0x7f, 0x02, 0x00, 0x04, 0x46, 0x02, 0x3d, 0x67, 0xb9,
    0xa8, 0x30, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// A folder of its own under the temporary folder, removed with what it holds.
class Folder {
 public:
  explicit Folder(const std::wstring& name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    m_path = std::wstring(temp) + name + L"-" + std::to_wstring(GetCurrentProcessId());
    created = CreateDirectoryW(m_path.c_str(), nullptr) != FALSE;
  }
  ~Folder() {
    for (const auto& file : m_files) DeleteFileW(file.c_str());
    RemoveDirectoryW(m_path.c_str());
  }
  std::wstring write(const std::wstring& name, const void* data, DWORD size) {
    const std::wstring file = m_path + L"\\" + name;
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    DWORD written = 0;
    WriteFile(handle, data, size, &written, nullptr);
    CloseHandle(handle);
    m_files.push_back(file);
    return written == size ? file : std::wstring();
  }
  bool created = false;

 private:
  std::wstring m_path;
  std::vector<std::wstring> m_files;
};

TEST(Files, ImagesOpenUnderNamesOutsideTheCodePage) {
  // Latin, Cyrillic, CJK and a character beyond the Basic Multilingual Plane.
  Folder folder(L"tessfold-J\u00fcrgen-\u0416-\u6587-\U0001D11E");
  ASSERT_TRUE(folder.created);
  const std::wstring file =
      folder.write(L"\u00e9t\u00e9-\U0001F600.png", one_pixel_png, sizeof one_pixel_png);
  ASSERT_FALSE(file.empty());

  for (std::string path : {to_utf8(file), [&] {
         // Written with "/", as a page may write it.
         std::string slashed = to_utf8(file);
         for (char& c : slashed) c = c == '\\' ? '/' : c;
         return slashed;
       }()}) {
    const auto image = Image::from_path(path);
    ASSERT_TRUE(image.has_value()) << path << ": " << image.error();
    EXPECT_EQ((*image)->width(), 1U);
    EXPECT_EQ((*image)->rgba(), (Bytes{28, 89, 255, 200}));
  }
  // A name that is not there is still told apart from one the code page mangled.
  const auto missing = Image::from_path(to_utf8(file) + ".gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("could not read image file"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace casement
