// The Windows backend's pieces that need no window: the configuration thread, the WebView2
// runtime look-up, text conversion and the user's folders. Run under Wine.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <shlobj.h>

#include <string>
#include <vector>

#include "shell/bridge/page_scripts.hpp"
#include "shell/platform/dirs.hpp"
#include "shell/platform/thread.hpp"
#include "shell/plugins/path.hpp"
#include "shell/win32/dirs.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/webview_runtime.hpp"
#include "src/run_application.hpp"

namespace casement::win32 {
namespace {

using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// The function is looked up in kernel32 at run time, so the test program still starts where the
// system lacks it. Both failure texts differ from the expected thread name, so the comparison in
// the test fails and prints which step went wrong.
std::wstring current_thread_description() {
  const auto get_description = reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get_description == nullptr) return L"(no GetThreadDescription)";
  wchar_t* description = nullptr;
  if (FAILED(get_description(GetCurrentThread(), &description))) return L"(failed)";
  // A description may come back null, and building a wstring from a null pointer is undefined.
  std::wstring text(description == nullptr ? L"" : description);
  // The system allocated this buffer and the caller must free it, which is fine here because the
  // text has been copied.
  LocalFree(description);
  return text;
}

TEST(ConfigurationThread, ReservesEightMebibytesAndCarriesItsFullName) {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  std::wstring description;
  DWORD thread_id = 0;
  // The body writes to locals of this test through references, and they are read below without any
  // lock. That relies on run_on_thread returning only after the body has ended.
  auto ran = run_on_thread(tessfold::config_thread_name, tessfold::config_thread_stack, [&] {
    GetCurrentThreadStackLimits(&low, &high);
    description = current_thread_description();
    thread_id = GetCurrentThreadId();
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_NE(thread_id, GetCurrentThreadId());
  // The limits span the whole reserved stack, not just the part committed so far: 8 * 1024 * 1024
  // = 8388608 bytes.
  EXPECT_EQ(high - low, 8388608u);
  EXPECT_EQ(description, L"generated context creation");
}

// A stack of 2^47 bytes is 128 TiB, as much as the whole user address space of a 64-bit process,
// so the reservation cannot succeed. The shift also needs a 64-bit size_t.
TEST(ConfigurationThread, ARefusedThreadGivesTheSystemsReasonAndRunsNothing) {
  bool ran_body = false;
  auto ran = run_on_thread("refused", std::size_t{1} << 47, [&] { ran_body = true; });
  ASSERT_FALSE(ran.has_value());
  EXPECT_FALSE(ran_body);
  // ERROR_NOT_ENOUGH_MEMORY, with the system's own description before the code.
  EXPECT_TRUE(ran.error().ends_with("(os error 8)")) << ran.error();
  // The margin of 2 means at least three characters must stand before the code, so a bare code
  // with a space or two in front would not pass.
  EXPECT_GT(ran.error().size(), std::string("(os error 8)").size() + 2) << ran.error();
}

// An exception that left a thread's entry function would end the whole process. The result still
// holds a value here, so a caller cannot learn from it that the body threw.
TEST(ConfigurationThread, AnExceptionEndsTheThreadAndNothingElse) {
  auto ran = run_on_thread("throws", 1 << 20, [] { throw std::runtime_error("no"); });
  EXPECT_TRUE(ran.has_value());
}

// Registry rows for the runtime look-up, written under a scratch key of the test's own.
class RuntimeLookup : public ::testing::Test {
 protected:
  // The key must stay below `base`, since clear() removes only that subtree.
  static constexpr std::wstring_view key = L"Software\\TessfoldTests\\EdgeUpdate\\Clients\\runtime";
  static constexpr const wchar_t* base = L"Software\\TessfoldTests";

  enum class Place { machine_32, machine_64, user };
  // One registry entry to set up. With type REG_NONE, write() creates the key but stores no value
  // in it.
  struct Value {
    Place place;
    DWORD type;
    std::vector<BYTE> data;
  };

  // Gives the raw UTF-16 bytes of a version. "1.2" is 6 bytes, or 8 with the two zero bytes of the
  // terminator; leaving those out imitates an entry whose writer did not store them.
  static Value text(Place place, std::wstring_view version, bool terminated = true) {
    std::vector<BYTE> data(reinterpret_cast<const BYTE*>(version.data()),
                           reinterpret_cast<const BYTE*>(version.data() + version.size()));
    if (terminated) data.insert(data.end(), {0, 0});
    return {place, REG_SZ, data};
  }
  static Value key_only(Place place) { return {place, REG_NONE, {}}; }
  static Value number(Place place) { return {place, REG_DWORD, {1, 0, 0, 0}}; }

  // Clearing beforehand as well removes what an interrupted earlier run left behind.
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }

  static void clear() {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, base, KEY_WOW64_32KEY, 0);
    RegDeleteTreeW(HKEY_CURRENT_USER, base);
    // RegDeleteTreeW takes no view flag, so the view is chosen by opening Software with it and
    // deleting relative to that handle. Keys that do not exist only give an error code, which is
    // ignored.
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      HKEY opened = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | view, &opened) ==
          ERROR_SUCCESS) {
        RegDeleteTreeW(opened, L"TessfoldTests");
        RegCloseKey(opened);
      }
    }
  }

  // The assertions in here leave only this function when they fail; the calling test goes on with
  // its next statement.
  static void write(const Value& value) {
    HKEY root = value.place == Place::user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    REGSAM view = value.place == Place::machine_32   ? KEY_WOW64_32KEY
                  : value.place == Place::machine_64 ? KEY_WOW64_64KEY
                                                     : 0;
    HKEY created = nullptr;
    const std::wstring path(key);
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                              &created, nullptr),
              ERROR_SUCCESS);
    if (value.type != REG_NONE) {
      // The size is passed in bytes exactly as built, so a missing terminator really is missing in
      // the registry.
      ASSERT_EQ(RegSetValueExW(created, L"pv", 0, value.type, value.data.data(),
                               static_cast<DWORD>(value.data.size())),
                ERROR_SUCCESS);
    }
    RegCloseKey(created);
  }
};

TEST_F(RuntimeLookup, OnlyAUsableVersionInOneOfTheThreePlacesCounts) {
  using P = Place;
  struct Row {
    const char* name;
    std::vector<Value> values;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"nothing", {}, std::nullopt},
      {"keys without a value",
       {key_only(P::machine_32), key_only(P::machine_64), key_only(P::user)},
       std::nullopt},
      {"empty value", {text(P::user, L"")}, std::nullopt},
      {"all zero", {text(P::machine_32, L"0.0.0.0"), text(P::user, L"0.0.0.0")}, std::nullopt},
      {"not a string", {number(P::machine_32), number(P::user)}, std::nullopt},
      {"machine, 32-bit view", {text(P::machine_32, L"138.0.3351.48")}, "138.0.3351.48"},
      {"machine, 64-bit view", {text(P::machine_64, L"120.0.1.2")}, "120.0.1.2"},
      {"user", {text(P::user, L"121.0.5.6")}, "121.0.5.6"},
      {"stored without its terminator", {text(P::user, L"122.1.2.3", false)}, "122.1.2.3"},
      {"machine first", {text(P::machine_32, L"1.2.3.4"), text(P::user, L"5.6.7.8")}, "1.2.3.4"},
      {"a zero machine entry falls through to the user",
       {text(P::machine_32, L"0.0.0.0"), text(P::user, L"5.6.7.8")},
       "5.6.7.8"},
  };
  for (const auto& row : rows) {
    // Each row starts from empty places; otherwise the machine entry of one row would win over the
    // user entry of a later one.
    clear();
    for (const auto& value : row.values) write(value);
    EXPECT_EQ(installed_webview_runtime(key), row.expected) << row.name;
  }
}

TEST(Text, Utf8AndUtf16RoundTripAndIllFormedInputBecomesReplacement) {
  // The literal is split after \x9F because the following "e" is a hex digit and would be read as
  // part of the escape. The last character, U+1D11E, takes four bytes in UTF-8 and a surrogate
  // pair in UTF-16.
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC \xF0\x9D\x84\x9E";
  EXPECT_EQ(to_wide(text), L"Gr\u00FC\u00DFe \u20AC \U0001D11E");
  EXPECT_EQ(to_utf8(to_wide(text)), text);
  // The byte 0xFF never occurs in UTF-8. It becomes one U+FFFD and the letters on both sides
  // survive.
  EXPECT_EQ(to_wide("a\xFFz"), L"a\uFFFDz");
  EXPECT_EQ(to_wide(""), L"");
  EXPECT_EQ(to_utf8(L""), "");
  // Room asked for behind the text is capacity, never content.
  const std::string roomy = to_utf8(to_wide(text), 64);
  EXPECT_EQ(roomy, text);
  EXPECT_GE(roomy.capacity(), roomy.size() + 64);
}

TEST(Text, SystemMessagesCarryTheirCode) {
  EXPECT_TRUE(system_message(ERROR_FILE_NOT_FOUND).ends_with(" (os error 2)"));
  EXPECT_GT(system_message(ERROR_FILE_NOT_FOUND).size(), std::string(" (os error 2)").size());
  EXPECT_TRUE(hresult_message(E_INVALIDARG).ends_with("(HRESULT 0x80070057)"));
}

// Asks the system directly, so the expected folders do not come from the look-up under test. A
// failed query gives an empty string, and the path is released in either case.
std::string known(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::string folder = path == nullptr ? "" : to_utf8(path);
  CoTaskMemFree(path);
  return folder;
}

TEST(Folders, KnownFoldersAndTheBrowsingProfile) {
  const auto local = known(FOLDERID_LocalAppData);
  ASSERT_FALSE(local.empty());
  EXPECT_EQ(to_utf8(*browsing_profile_folder("com.tessfold.app")), local + "\\com.tessfold.app");

  const DesktopDirs dirs = desktop_dirs();
  EXPECT_EQ(dirs.home, known(FOLDERID_Profile));
  EXPECT_EQ(dirs.data, known(FOLDERID_RoamingAppData));
  EXPECT_EQ(dirs.config, dirs.data);
  EXPECT_EQ(dirs.local_data, local);
  EXPECT_EQ(dirs.cache, local);
  EXPECT_EQ(dirs.documents, known(FOLDERID_Documents));
  EXPECT_EQ(dirs.runtime, std::nullopt);
  EXPECT_FALSE(dirs.temp.empty());
  // The temp folder must come without a trailing separator, so that a name can be joined on with
  // one "\".
  EXPECT_NE(dirs.temp.back(), '\\');
  ASSERT_TRUE(dirs.executable_dir.has_value());
  wchar_t module[MAX_PATH];
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  const std::string executable = to_utf8(module);
  // Cutting at the last "\" turns a path such as C:\a\b.exe into C:\a.
  EXPECT_EQ(executable.substr(0, executable.find_last_of('\\')), *dirs.executable_dir);
}

// The program's own rules are Windows': its folders come back with "\" only, the fonts
// folder is the user's, and a request climbing out with "\" is refused.
TEST(Folders, ThePathPluginFollowsWindowsRules) {
  // The expected texts below hold only under the Windows rules, so the test stops here under
  // others.
  ASSERT_EQ(path_rules(), PathRules::windows);
  const DesktopDirs dirs = desktop_dirs();
  const auto folder = [&](BaseDirectory directory, std::optional<std::string_view> relative = {}) {
    return resolve_directory(path_rules(), directory, dirs, "com.tessfold.app", relative);
  };
  EXPECT_EQ(folder(BaseDirectory::app_data), known(FOLDERID_RoamingAppData) + "\\com.tessfold.app");
  EXPECT_EQ(folder(BaseDirectory::app_log),
            known(FOLDERID_LocalAppData) + "\\com.tessfold.app\\logs");
  EXPECT_EQ(folder(BaseDirectory::font),
            known(FOLDERID_LocalAppData) + "\\Microsoft\\Windows\\Fonts");
  EXPECT_EQ(folder(BaseDirectory::runtime),
            tl::make_unexpected(std::string("this desktop has no Runtime directory")));
  // The "/" in the request comes back as "\".
  EXPECT_EQ(folder(BaseDirectory::app_data, "db/main.sqlite"),
            known(FOLDERID_RoamingAppData) + "\\com.tessfold.app\\db\\main.sqlite");
  // Only where "\" separates parts does this request climb at all; elsewhere it would be a single
  // odd file name. The error repeats the request as it was given.
  EXPECT_EQ(folder(BaseDirectory::app_data, "..\\..\\..\\..\\Windows\\win.ini"),
            tl::make_unexpected(std::string(
                "path `..\\..\\..\\..\\Windows\\win.ini` leads out of the AppData directory")));
  const auto script = make_path_plugin("com.tessfold.app")->page_script();
  ASSERT_TRUE(script.has_value());
  // The page gets the same rules: "\" between the parts of a path and ";" between the paths of a
  // list.
  EXPECT_EQ(script->source, path_script("\\", ";"));
}

}  // namespace
}  // namespace casement::win32
