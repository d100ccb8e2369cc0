// The stand-in's accounts and its small helpers: text conversion, Base64, the quirks a test
// asked for.
#include "tests/win32/standin/standin.hpp"

#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace standin {

// Only the pointer given as the name is kept, so the text must live as long as the account does,
// which is until the process ends.
struct Account {
  explicit Account(const char* name) : kind(name) {}
  const char* kind;
  // Starts at one, the reference held by whoever opened the account; account_release() reports the
  // last release when this falls from 1 to 0.
  std::atomic<long> references{1};
};

namespace {

// The mutex guards the containers. The reference counts inside the accounts are atomic and change
// without it.
struct Ledger {
  std::mutex mutex;
  std::deque<Account> accounts;  // stable addresses
  std::vector<std::string> over_released;
  std::set<std::string> off_thread;
  std::vector<std::string> late_events;
  std::vector<Json> to_network;
  std::map<std::string, int> quirks_applied;
  std::vector<std::string> browser_actions;
};

Ledger& ledger() {
  static auto* instance = new Ledger();  // outlives every object, even at process exit
  return *instance;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  // The first call only measures. The size is passed explicitly, so no terminator is counted and
  // the text may hold embedded nulls.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                      nullptr, nullptr);
  return out;
}

std::string utf8(const wchar_t* text) { return text == nullptr ? std::string() : utf8(std::wstring_view(text)); }

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

// Hands out a null-terminated copy from the COM task allocator, which the receiver frees with
// CoTaskMemFree. When memory runs out, `*out` is set to null.
HRESULT give_text(std::string_view text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::wstring value = wide(text);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((value.size() + 1) * sizeof(wchar_t)));
  *out = copy;
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::copy(value.begin(), value.end(), copy);
  copy[value.size()] = L'\0';
  return S_OK;
}

std::string base64_encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  DWORD length = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &length);
  std::string out(length, '\0');
  if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, out.data(), &length)) {
    return {};
  }
  // The measuring call counts the terminator and the second call does not: 3 bytes give a length
  // of 5, then 4. Without this resize the text would end in a null character.
  out.resize(length);
  return out;
}

// Text that does not decode gives an empty string, the same result as empty input.
std::string base64_decode(std::string_view text) {
  if (text.empty()) return {};
  DWORD length = 0;
  CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr,
                       &length, nullptr, nullptr);
  std::string out(length, '\0');
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            reinterpret_cast<BYTE*>(out.data()), &length, nullptr, nullptr)) {
    return {};
  }
  out.resize(length);
  return out;
}

// The list is read from the environment once, on the first call; later changes to the variable
// have no effect.
const Quirks& quirks() {
  static const Quirks parsed = [] {
    Quirks result;
    const std::string list = environment("CASEMENT_STANDIN_QUIRKS");
    std::size_t start = 0;
    while (start <= list.size()) {
      // For "no-origin,x" (11 characters) the first comma is at 9, so the name is characters 0 to
      // 8 and the next search starts at 10. No further comma is found, the end becomes 11, the
      // name is "x", and start 12 ends the loop.
      const std::size_t end = std::min(list.find(',', start), list.size());
      const std::string name = list.substr(start, end - start);
      if (name == "preflight-drops-body") {
        result.preflight_drops_body = true;
      } else if (name == "no-origin") {
        result.no_origin = true;
      } else if (name == "options-never-answered") {
        result.options_never_answered = true;
      } else if (name == "post-request-unavailable") {
        result.post_request_unavailable = true;
      } else if (name == "large-responses-fail") {
        result.large_responses_fail = true;
      } else if (!name.empty()) {
        // Kept rather than dropped, so that write_accounts() can report a misspelled name. Empty
        // names, as from a trailing comma, are skipped.
        result.unknown.push_back(name);
      }
      start = end + 1;
    }
    return result;
  }();
  return parsed;
}

// The pointer stays valid for the rest of the process: accounts are appended and not removed, and
// appending to a deque does not move its elements.
Account* open_account(const char* kind) {
  auto& book = ledger();
  std::lock_guard lock(book.mutex);
  book.accounts.emplace_back(kind);
  return &book.accounts.back();
}

ULONG account_add_ref(Account* account) { return static_cast<ULONG>(++account->references); }

// Lowers the count by compare-and-swap instead of a plain decrement, so it cannot fall below zero.
// `last` is true for exactly one caller, the one that takes the count from 1 to 0.
ULONG account_release(Account* account, bool& last) {
  long current = account->references.load();
  while (true) {
    // One release too many is recorded under the object's kind and leaves the count alone. `last`
    // stays false, so the caller is not told to destroy the object a second time.
    if (current <= 0) {
      auto& book = ledger();
      std::lock_guard lock(book.mutex);
      book.over_released.emplace_back(account->kind);
      last = false;
      return 0;
    }
    // A failed exchange loads the present count into `current`, and the loop checks it again for
    // zero.
    if (account->references.compare_exchange_weak(current, current - 1)) break;
  }
  last = current == 1;
  return static_cast<ULONG>(current - 1);
}

void note_call(const char* method) {
  const DWORD ui = ui_thread_id();
  // Before a UI thread is bound its id is 0, and there is nothing to compare with.
  if (ui == 0 || GetCurrentThreadId() == ui) return;
  auto& book = ledger();
  std::lock_guard lock(book.mutex);
  // A set, so a method called off the thread many times is listed once.
  book.off_thread.insert(method);
}

void note_late_event(const char* event) {
  auto& book = ledger();
  std::lock_guard lock(book.mutex);
  book.late_events.emplace_back(event);
}

void note_to_network(const std::string& url, bool carried_invoke_key) {
  auto& book = ledger();
  std::lock_guard lock(book.mutex);
  book.to_network.push_back(Json{{"url", url}, {"invoke_key", carried_invoke_key}});
}

void note_quirk(const char* name) {
  auto& book = ledger();
  std::lock_guard lock(book.mutex);
  ++book.quirks_applied[name];
}

void note_browser_action(const char* action) {
  auto& book = ledger();
  std::lock_guard lock(book.mutex);
  book.browser_actions.emplace_back(action);
}

void write_accounts() {
  const std::string path = environment("CASEMENT_STANDIN_ACCOUNTS");
  if (path.empty()) return;
  auto& book = ledger();
  Json out;
  {
    std::lock_guard lock(book.mutex);
    Json leaked = Json::array();
    for (const auto& account : book.accounts) {
      // Lists the kind once per object still referenced, so two leaked objects of one kind give
      // two entries.
      if (account.references.load() > 0) leaked.push_back(account.kind);
    }
    out = Json{{"leaked", leaked},
               {"over_released", book.over_released},
               {"off_thread_calls", book.off_thread},
               {"late_events", book.late_events},
               {"to_network", book.to_network},
               {"objects", book.accounts.size()},
               {"unknown_quirks", quirks().unknown},
               {"quirks_applied", book.quirks_applied},
               {"browser_actions", book.browser_actions}};
  }
  // Wine reaches the Unix file system through drive Z:.
  std::wstring file = L"Z:" + wide(path);
  // A path such as /tmp/a.json has become Z:/tmp/a.json and ends up here as Z:\tmp\a.json.
  for (auto& c : file) {
    if (c == L'/') c = L'\\';
  }
  // Invalid UTF-8 in a recorded text is replaced; the default handler would throw, and no accounts
  // would be written.
  const std::string text = out.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(handle);
}

}  // namespace standin

// The accounts are final once the program is leaving: every reference it meant to give back
// has been given back by then.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    try {
      standin::write_accounts();
    } catch (...) {
    }
  }
  return TRUE;
}
