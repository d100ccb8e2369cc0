// Start-up threads: CreateThread with a stack reservation and a thread description.
#include "shell/platform/thread.hpp"

#include <windows.h>

#include "shell/win32/text.hpp"

namespace casement {
namespace {

DWORD WINAPI thread_main(void* data) noexcept {
  try {
    (*static_cast<const std::function<void()>*>(data))();
  } catch (...) {
    // The caller sees the body's missing result; nothing may unwind out of the thread.
  }
  return 0;
}

// SetThreadDescription exists from Windows 10 1607 on, and the MinGW headers do not declare
// it: it is looked up at run time, and a system without it keeps the thread unnamed.
void describe_thread(HANDLE thread, std::string_view name) {
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return;
  const auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "SetThreadDescription")));
  if (set_description == nullptr) return;
  const std::wstring wide = win32::to_wide(name);
  set_description(thread, wide.c_str());  // A name is a courtesy: a failure changes nothing.
}

}  // namespace

tl::expected<void, std::string> run_on_thread(std::string_view name, std::size_t stack_size,
                                              const std::function<void()>& body) {
  // Created suspended, so the thread carries its description before its first instruction.
  HANDLE thread = CreateThread(nullptr, stack_size, thread_main,
                               const_cast<std::function<void()>*>(&body),
                               STACK_SIZE_PARAM_IS_A_RESERVATION | CREATE_SUSPENDED, nullptr);
  if (thread == nullptr) return tl::make_unexpected(win32::system_message(GetLastError()));
  describe_thread(thread, name);
  ResumeThread(thread);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace casement
