/*
 * Turns failed COM results into error text and copies strings into COM task memory.
 */
#include "shell/win32/com.hpp"

#include <cstring>

namespace casement::win32 {

tl::expected<void, std::string> check(HRESULT code, std::string_view what) {
  if (SUCCEEDED(code)) return {};
  return tl::make_unexpected(std::string(what) + ": " + hresult_message(code));
}

LPWSTR co_task_copy(const std::wstring* value) {
  if (value == nullptr) return nullptr;
  // Counts the terminator too: "ab" takes (2 + 1) * 2 = 6 bytes.
  const std::size_t bytes = (value->size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy != nullptr) std::memcpy(copy, value->c_str(), bytes);
  return copy;
}

}  // namespace casement::win32
