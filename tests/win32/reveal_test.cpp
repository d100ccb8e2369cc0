// Revealing files in Explorer from the UI thread: paths are checked at once, Explorer is asked
// from another thread, and the answer comes back on the UI thread through its message loop.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/platform/desktop.hpp"
#include "shell/win32/text.hpp"

namespace casement {
namespace {

using win32::to_utf8;

struct Answer {
  tl::expected<void, std::string> result;
  DWORD thread = 0;
};

// Runs the UI thread's message loop until `answer` has come, for at most 30 s.
bool pump_until(const std::optional<Answer>& answer) {
  const ULONGLONG deadline = GetTickCount64() + 30000;
  while (!answer && GetTickCount64() < deadline) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return answer.has_value();
}

class Reveal : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    m_folder = std::wstring(temp) + L"tessfold-reveal-J\u00fcrgen-" +
               std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(m_folder.c_str(), nullptr));
    m_file = m_folder + L"\\report \u6587.txt";
    HANDLE handle = CreateFileW(m_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
  }
  void TearDown() override {
    DeleteFileW(m_file.c_str());
    RemoveDirectoryW(m_folder.c_str());
  }

  // Reveals `paths`; whether the answer came before the call returned, and the answer.
  std::pair<bool, std::optional<Answer>> reveal(const std::vector<std::string>& paths) {
    std::optional<Answer> answer;
    reveal_in_file_manager(paths, [&answer](tl::expected<void, std::string> result) {
      answer = Answer{std::move(result), GetCurrentThreadId()};
    });
    const bool at_once = answer.has_value();
    pump_until(answer);
    return {at_once, answer};
  }

  std::wstring m_folder;
  std::wstring m_file;
};

TEST_F(Reveal, ExplorerIsAskedOffTheUiThreadAndAnswersOnIt) {
  std::string slashed = to_utf8(m_file);
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  for (const std::string& path : {to_utf8(m_file), slashed}) {
    const auto [at_once, answer] = reveal({path});
    EXPECT_FALSE(at_once) << path;
    ASSERT_TRUE(answer.has_value()) << path << ": no answer within 30 s";
    EXPECT_TRUE(answer->result.has_value()) << path << ": " << answer->result.error();
    EXPECT_EQ(answer->thread, GetCurrentThreadId()) << path;
  }
}

TEST_F(Reveal, PathsThatCannotBeShownAreRefusedAtOnce) {
  const std::string missing = to_utf8(m_folder) + "\\gone.txt";
  const struct {
    std::vector<std::string> paths;
    std::string error;
  } rows[] = {
      {{}, "no paths to reveal"},
      {{"report.txt"}, "path is not absolute: report.txt"},
      {{to_utf8(m_file), missing}, "path does not exist: " + missing},
  };
  for (const auto& row : rows) {
    const auto [at_once, answer] = reveal(row.paths);
    EXPECT_TRUE(at_once) << row.error;
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->result.has_value()) << row.error;
    EXPECT_EQ(answer->result.error(), row.error);
  }
}

}  // namespace
}  // namespace casement
