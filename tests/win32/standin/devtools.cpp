// Winsock comes before windows.h: without WIN32_LEAN_AND_MEAN, windows.h pulls in the old
// winsock.h, which clashes with winsock2.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "tests/win32/standin/devtools.hpp"

#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace standin {
namespace {

constexpr std::string_view browser_gone = "the browser is gone";

// ---------------------------------------------------------------------------------------------
// Small helpers

std::string utf8(std::wstring_view text) {
  // A zero length makes WideCharToMultiByte fail, so empty text is answered before it.
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// The system's text for a Win32 or Winsock error code, with the number (Wine lacks many texts).
std::string error_text(DWORD code) {
  char* buffer = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  // When the system has no text, the buffer is still null and the length 0, which leads to the
  // plain "error" below.
  std::string text(buffer ? buffer : "", length);
  if (buffer) LocalFree(buffer);
  // System texts usually end in a full stop and a line break. "Access is denied.\r\n" for code 5
  // becomes "Access is denied (5)", which fits inside a longer sentence.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "error";
  return text + " (" + std::to_string(code) + ")";
}

// Page and browser text goes into diagnostics only as printable ASCII, and never whole.
std::string printable(std::string_view text, size_t limit = 200) {
  std::string out;
  // Works byte by byte, so a character of two UTF-8 bytes turns into two question marks. The limit
  // counts bytes of the input, and the dots come on top of it.
  for (char c : text.substr(0, limit)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (text.size() > limit) out += "...";
  return out;
}

// With the system-preferred flag the algorithm handle must be null, so no provider has to be
// opened or closed.
bool random_bytes(void* out, ULONG size) {
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), size,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

// Used only for the WebSocket handshake, whose accept value is defined with SHA-1.
std::optional<std::array<unsigned char, 20>> sha1(std::string_view data) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0)))
    return std::nullopt;
  std::array<unsigned char, 20> digest{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The chain stops at the first failing step. Both handles are released below either way, the
  // hash before the provider it was made from.
  bool ok =
      BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
      BCRYPT_SUCCESS(BCryptHashData(hash,
                                    reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                    static_cast<ULONG>(data.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  if (hash) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) return std::nullopt;
  return digest;
}

std::string base64(const unsigned char* data, size_t size) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Takes three bytes at a time into a 24-bit number and cuts it into four 6-bit indexes. The
  // single byte 0x4D gives 0x4D0000, the indexes 19 and 16, and so "TQ==", where the padding
  // stands for the two absent bytes.
  for (size_t i = 0; i < size; i += 3) {
    uint32_t chunk = uint32_t{data[i]} << 16;
    if (i + 1 < size) chunk |= uint32_t{data[i + 1]} << 8;
    if (i + 2 < size) chunk |= data[i + 2];
    out += alphabet[(chunk >> 18) & 63];
    out += alphabet[(chunk >> 12) & 63];
    out += i + 1 < size ? alphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < size ? alphabet[chunk & 63] : '=';
  }
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
  // The casts matter too: std::tolower is undefined for a negative char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns a view into the same characters, so the text behind it must outlive the result. A
// carriage return is dropped only at the end, where splitting a file at line feeds leaves one.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

template <typename Callback, typename... Arguments>
void run_guarded(const char* what, Callback& callback, Arguments&&... arguments) noexcept {
  // The last stop for exceptions from handlers. They are called from a window procedure, and an
  // exception must not travel through the system code that called it; the function and the
  // procedure are noexcept, so one that got out would end the process.
  try {
    callback(std::forward<Arguments>(arguments)...);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "standin: %s threw: %s\n", what, error.what());
  } catch (...) {
    std::fprintf(stderr, "standin: %s threw something that is not an exception\n", what);
  }
}

// ---------------------------------------------------------------------------------------------
// The UI thread's task queue. Tasks wait in our own queue rather than one posted message each:
// a window's message queue holds a bounded number of posted messages, and a burst of browser
// events must not be lost. A posted message only wakes the window.

constexpr UINT wake_message = WM_APP + 0x51;

// The mutex covers the tasks, the wake flag and the window. The thread id is atomic because
// ui_thread_id() reads it without the lock.
struct UiQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool wake_posted = false;
  HWND window = nullptr;
  std::atomic<DWORD> thread{0};
};

// Never destroyed: a queued task may own a connection, and closing sockets while the process
// (or the DLL) is being torn down is not safe.
UiQueue& ui_queue() {
  static UiQueue* queue = new UiQueue;
  return *queue;
}

// Under the queue's lock.
void wake_ui_locked(UiQueue& queue) {
  // At most one wake-up is outstanding, however many tasks are queued. Without a window nothing is
  // posted and the tasks simply wait; bind_ui_thread() calls this again once there is one.
  if (queue.wake_posted || !queue.window || queue.tasks.empty()) return;
  // When posting fails the flag stays false, so the next post_to_ui() tries again.
  if (PostMessageW(queue.window, wake_message, 0, 0))
    queue.wake_posted = true;
  else
    std::fprintf(stderr, "standin: cannot wake the UI thread: %s\n",
                 error_text(GetLastError()).c_str());
}

// Runs the tasks that are queued now, oldest first, and leaves later ones to the next wake-up so
// the window's other messages are not starved. The wake flag is cleared first: a task that
// runs a nested message loop still gets the tasks behind it delivered, in order.
void run_queued_tasks() noexcept {
  UiQueue& queue = ui_queue();
  size_t budget = 0;
  {
    std::lock_guard lock(queue.mutex);
    queue.wake_posted = false;
    // If three tasks are queued and each posts another, these three run now and the new three wait
    // for the wake-up posted at the end.
    budget = queue.tasks.size();
  }
  for (; budget > 0; --budget) {
    std::function<void()> task;
    {
      std::lock_guard lock(queue.mutex);
      // A task with a nested message loop may already have run the tasks counted in the budget.
      if (queue.tasks.empty()) break;
      task = std::move(queue.tasks.front());
      queue.tasks.pop_front();
    }
    // Run without the lock, since a task may call post_to_ui(), which takes the same non-recursive
    // mutex.
    if (task) run_guarded("a task posted to the UI thread", task);
    try {
      // Releases what the task captured before the next one starts, and outside the lock:
      // destructors of captured objects may post tasks themselves, or throw.
      task = nullptr;
    } catch (...) {
      std::fprintf(stderr, "standin: releasing a finished task threw\n");
    }
  }
  std::lock_guard lock(queue.mutex);
  // Covers tasks that came in during the run and those beyond the budget. It does nothing if one
  // of those posts has already sent the wake-up.
  wake_ui_locked(queue);
}

LRESULT CALLBACK task_window_procedure(HWND window, UINT message, WPARAM wparam,
                                       LPARAM lparam) noexcept {
  // Every queued task arrives through this one message, so tasks run only while the UI thread
  // dispatches messages.
  if (message == wake_message) {
    run_queued_tasks();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// ---------------------------------------------------------------------------------------------
// Launching the browser

// The supervisor that stands between this Windows process and the browser, run by bash (not
// dash: it has to close descriptors above 9).
//
// Wine starts a Unix program either through CreateProcessW (fork_and_exec) or through ntdll's
// __wine_unix_spawnvp. Measured on Wine 8.0: both double-fork when they do not wait, so the
// program's parent is init, and neither hands back a handle or pid; __wine_unix_spawnvp with
// wait=1 forks once, so there $PPID is the Unix pid of the Wine process itself. The script is
// therefore started that way and returns at once, leaving behind a supervisor that
//  - polls that pid (with its start time, since pids are reused, and treating a zombie as
//    dead: init does not reap here) and the stop file, and on either ends the browser: TERM,
//    and KILL 5 s later;
//  - starts the browser with PR_SET_PDEATHSIG (setpriv), so the browser also dies if the
//    supervisor itself is killed;
//  - writes the browser's exit status into standin-browser.exit, so a browser that ends before
//    it is ready is reported as such rather than as a timeout.
// Chromium's helper processes end on their own once the browser process is gone.
// The Wine process's inherited descriptors are closed so the browser does not hold a test's
// output pipe open. --no-sandbox only when the Linux side runs as root: Chromium refuses to
// start its sandbox there.
constexpr const char* supervisor_script = R"script(
profile=$1 browser=$2
shift 2
exec </dev/null >"$profile/standin-browser.log" 2>&1 || exit 3
for fd in /proc/$$/fd/*; do
  fd=${fd##*/}
  if [ "$fd" -gt 2 ]; then eval "exec $fd>&-"; fi
done
read_stat() {
  local line=
  read -r line 2>/dev/null <"/proc/$1/stat"
  set -- ${line##*) }
  state=${1:-gone} since=${20:-}
}
watched=$PPID
read_stat "$watched"
born=$since
sandbox=()
if [ "$(id -u)" = 0 ]; then sandbox=(--no-sandbox); fi
(
  setpriv --pdeathsig KILL -- "$browser" "${sandbox[@]}" "$@" &
  browser_pid=$!
  (
    while read_stat "$watched"
      [ "$state" != gone ] && [ "$state" != Z ] && [ "$state" != X ] && [ "$since" = "$born" ] &&
        [ ! -e "$profile/standin-browser.stop" ]; do
      sleep 0.5
    done
    kill -TERM "$browser_pid" 2>/dev/null
    sleep 5
    kill -KILL "$browser_pid" 2>/dev/null
  ) &
  watcher=$!
  wait "$browser_pid"
  status=$?
  kill "$watcher" 2>/dev/null
  echo "$status" >"$profile/standin-browser.exit"
) &
)script";

using UnixSpawn = LONG(CDECL*)(char* const* argv, int wait);
using UnixFileName = char*(CDECL*)(const wchar_t* dos_name);

std::wstring environment_value(const wchar_t* name) {
  // The first call returns the size with the terminator, the second the length without it: a value
  // of two characters gives 3, then 2. An unset and an empty variable both give an empty string.
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(size);
  return value;
}

// Creates the folder and its missing parents.
tl::expected<void, std::string> make_folder(const std::wstring& folder) {
  // The search starts at index 3 to skip the drive and its separator. C:\a\b is cut at index 4, so
  // C:\a is made first; the next search finds no separator and the whole path is made last.
  for (size_t at = folder.find_first_of(L"\\/", 3); ; at = folder.find_first_of(L"\\/", at + 1)) {
    std::wstring part = folder.substr(0, at);
    if (!part.empty() && !CreateDirectoryW(part.c_str(), nullptr)) {
      DWORD error = GetLastError();
      // A part that is already there is the usual case for parents and not a failure.
      if (error != ERROR_ALREADY_EXISTS)
        return tl::unexpected("cannot make the folder " + utf8(part) + ": " + error_text(error));
    }
    if (at == std::wstring::npos) break;
  }
  return {};
}

// The whole file, if it exists and is at most `limit` bytes.
std::optional<std::string> read_small_file(const std::wstring& path, DWORD limit = 64 * 1024) {
  // All sharing modes are allowed because the browser and its supervisor may still have these
  // files open for writing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE |
                            FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content(limit, '\0');
  DWORD total = 0;
  // ReadFile may return less than was asked for, so reading goes on until the buffer is full, the
  // file ends or a read fails. What has arrived by then is kept.
  for (DWORD got = 0; total < limit; total += got) {
    if (!ReadFile(file, content.data() + total, limit - total, &got, nullptr) || got == 0) break;
  }
  CloseHandle(file);
  content.resize(total);
  return content;
}

// The end of the browser's log, for an error text.
std::string log_tail(const std::wstring& log_path) {
  auto log = read_small_file(log_path, 1 << 20);
  std::string_view text = log ? std::string_view(*log) : std::string_view{};
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return "its log is empty";
  if (text.size() > 1200) {
    text = text.substr(text.size() - 1200);
    // The cut at 1200 bytes mostly falls inside a line, so the broken first line is dropped when
    // another follows it.
    if (size_t newline = text.find('\n'); newline != std::string_view::npos)
      text.remove_prefix(newline + 1);
  }
  std::string tail;
  // Line breaks become bars, so the log stays on one line inside the error text.
  for (char c : text) tail += c == '\n' ? '|' : (c >= 0x20 && c < 0x7f ? c : '?');
  return "its log ends: " + tail;
}

// "port\n/devtools/browser/<id>" once the browser has written it whole.
std::optional<std::string> parse_active_port(std::string_view content) {
  size_t newline = content.find('\n');
  // No line feed yet means the file is still being written. The caller treats a missing result as
  // "not ready" and reads the file again.
  if (newline == std::string_view::npos) return std::nullopt;
  std::string_view port = trim(content.substr(0, newline));
  std::string_view path = trim(content.substr(newline + 1));
  if (size_t end = path.find('\n'); end != std::string_view::npos) path = trim(path.substr(0, end));
  constexpr std::string_view prefix = "/devtools/browser/";
  // At most five digits pass, which also keeps std::stoi below from overflowing or throwing.
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int number = std::stoi(std::string(port));
  if (number < 1 || number > 65535) return std::nullopt;
  if (path.size() <= prefix.size() || path.substr(0, prefix.size()) != prefix ||
      !std::all_of(path.begin(), path.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
    return std::nullopt;
  return "ws://127.0.0.1:" + std::string(port) + std::string(path);
}

tl::expected<Browser, std::string> launch(const std::wstring& profile_folder,
                                          const std::vector<std::string>& extra_arguments) {
  // Both functions exist only in Wine's own builds of these DLLs, so looking them up also tells
  // whether this is Wine.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto spawn = ntdll ? reinterpret_cast<UnixSpawn>(reinterpret_cast<void (*)()>(
                           GetProcAddress(ntdll, "__wine_unix_spawnvp")))
                     : nullptr;
  auto unix_file_name = kernel32 ? reinterpret_cast<UnixFileName>(reinterpret_cast<void (*)()>(
                                       GetProcAddress(kernel32, "wine_get_unix_file_name")))
                                 : nullptr;
  if (!spawn || !unix_file_name)
    return tl::unexpected(std::string(
        "not running under Wine: ntdll's __wine_unix_spawnvp or kernel32's "
        "wine_get_unix_file_name is missing, and the browser is a Linux program"));

  std::wstring folder = profile_folder;
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  if (folder.size() < 3 || folder[1] != L':')
    return tl::unexpected("the profile folder must be an absolute path with a drive: " +
                          utf8(profile_folder));
  if (auto made = make_folder(folder); !made) return tl::unexpected(made.error());

  char* unix_name = unix_file_name(folder.c_str());
  if (!unix_name)
    return tl::unexpected("Wine has no Unix path for the profile folder " + utf8(folder));
  std::string unix_profile(unix_name);
  // Wine allocates the name on the process heap and leaves it to the caller, so it is copied and
  // then freed.
  HeapFree(GetProcessHeap(), 0, unix_name);

  const std::wstring port_file = folder + L"\\DevToolsActivePort";
  const std::wstring exit_file = folder + L"\\standin-browser.exit";
  const std::wstring stop_file = folder + L"\\standin-browser.stop";
  const std::wstring log_file = folder + L"\\standin-browser.log";
  // A file left by an earlier browser would name a port nobody listens on any more.
  for (const std::wstring* stale : {&port_file, &exit_file, &stop_file}) {
    // Any other failure ends the launch: a port or exit file that stays behind would be taken for
    // the new browser's, and a stop file would make the supervisor end that browser at once.
    if (!DeleteFileW(stale->c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
      return tl::unexpected("cannot remove the stale " + utf8(*stale) + ": " +
                            error_text(GetLastError()));
  }

  std::string browser = utf8(environment_value(L"CASEMENT_STANDIN_BROWSER"));
  if (browser.empty()) browser = "/usr/bin/chromium";

  // After "-c" and the script, bash takes the next argument as $0, so the profile is $1 and the
  // browser $2. The script shifts those two away and hands the rest to the browser.
  std::vector<std::string> arguments = {"/bin/bash", "-c", supervisor_script,
                                        "standin-browser", unix_profile, browser};
  // Port 0 lets the browser pick a free port, which it then writes into DevToolsActivePort.
  // Several browsers can so run side by side.
  for (const char* flag :
       {"--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--disable-default-apps",
        "--no-default-browser-check", "--remote-debugging-address=127.0.0.1",
        "--remote-debugging-port=0"})
    arguments.emplace_back(flag);
  arguments.push_back("--user-data-dir=" + unix_profile);
  arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
  arguments.emplace_back("about:blank");
  std::vector<char*> argv;
  // The pointers refer into the strings of `arguments`, which must not grow or change from here
  // until the spawn has returned.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Waits only for the script, which puts the supervisor in the background and returns. Zero
  // therefore says that the script ran, not that the browser started; the polling below finds that
  // out.
  LONG status = spawn(argv.data(), 1);
  if (status != 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%lx", static_cast<unsigned long>(status));
    return tl::unexpected("cannot start the browser's supervisor (/bin/bash) for " + browser +
                          ": status " + code);
  }

  const ULONGLONG deadline = GetTickCount64() + 30'000;
  for (;;) {
    if (auto content = read_small_file(port_file)) {
      // An incomplete file yields nothing here and is read again on the next round, 50 ms later.
      if (auto url = parse_active_port(*content)) return Browser{*url, unix_profile};
    }
    // The shell creates the file before it writes the status, so an empty one is not yet an
    // answer.
    if (auto status_text = read_small_file(exit_file); status_text && !status_text->empty()) {
      return tl::unexpected("the browser " + browser + " ended with status " +
                            printable(trim(std::string_view(*status_text).substr(
                                0, status_text->find('\n')))) +
                            " before it wrote DevToolsActivePort; " + log_tail(log_file));
    }
    if (GetTickCount64() >= deadline) break;
    Sleep(50);
  }
  // The supervisor ends a browser that never became ready.
  HANDLE stop = CreateFileW(stop_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (stop != INVALID_HANDLE_VALUE) CloseHandle(stop);
  return tl::unexpected("the browser " + browser +
                        " did not write DevToolsActivePort within 30 s and was ended; " +
                        log_tail(log_file));
}

// ---------------------------------------------------------------------------------------------
// WebSocket framing (RFC 6455)

enum Opcode : uint8_t {
  // The values are those of the protocol. Bit 0x8 separates control frames from data frames, and
  // read_until_end() tests it as such.
  continuation = 0x0,
  text = 0x1,
  binary = 0x2,
  close_frame = 0x8,
  ping = 0x9,
  pong = 0xA,
};

// A protocol message this large is not something the stand-in sends on purpose; refusing it
// keeps a runaway page from exhausting the process.
constexpr uint64_t message_limit = uint64_t{1} << 30;

// XORs the bytes with the repeating four-byte key; doing it twice with the same key gives the
// original back.
void apply_mask(char* data, size_t size, const unsigned char key[4]) {
  unsigned char repeated[8] = {key[0], key[1], key[2], key[3], key[0], key[1], key[2], key[3]};
  uint64_t wide;
  std::memcpy(&wide, repeated, 8);
  size_t i = 0;
  // Eight bytes at a time, copied in and out with memcpy because the data need not be aligned.
  for (; i + 8 <= size; i += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, data + i, 8);
    chunk ^= wide;
    std::memcpy(data + i, &chunk, 8);
  }
  // `i` is a multiple of 8 here, so the key is still in step. With 11 bytes, one block covers 0 to
  // 7, and bytes 8, 9 and 10 take key bytes 0, 1 and 2.
  for (; i < size; ++i) data[i] = static_cast<char>(data[i] ^ key[i & 3]);
}

// Bytes off the socket. Each read is an overlapped WSARecv waited for together with the
// connection's stop event: under Wine 8 neither shutdown() nor anything short of closesocket()
// wakes a recv() blocked in another thread, and closing a handle that another thread still
// reads from is a race. Small reads go through a buffer; a frame's payload goes straight into
// the message it belongs to.
class SocketReader {
 public:
  // `stop` may be null, in which case only the timeout ends a wait. The socket and the stop event
  // are borrowed and must outlive the reader; the event for its own reads is owned. `initial`
  // holds bytes already taken off the socket, which are handed out first.
  SocketReader(SOCKET socket, HANDLE stop, std::string initial = {})
      : m_socket(socket), m_stop(stop), m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        m_buffer(std::move(initial)) {}
  ~SocketReader() {
    if (m_event) CloseHandle(m_event);
  }
  SocketReader(const SocketReader&) = delete;
  SocketReader& operator=(const SocketReader&) = delete;

  // Exactly `size` bytes; false with `why` set when the socket ended, failed or was stopped.
  bool read(char* out, size_t size, std::string& why) {
    // Takes what is buffered first. With 4 bytes left and 6 wanted, 4 are copied here and the
    // other 2 come from the socket.
    size_t buffered = std::min(size, m_buffer.size() - m_position);
    std::memcpy(out, m_buffer.data() + m_position, buffered);
    m_position += buffered;
    out += buffered;
    size -= buffered;
    if (size == 0) return true;
    if (size < 4096) {
      // Refill the buffer; a frame header rarely comes alone.
      m_buffer.resize(64 * 1024);
      // From here until the buffer is filled it does not hold real data. After a failed read the
      // reader must not be used again; read_until_end() returns on every failure.
      m_position = 0;
      size_t filled = 0;
      // Waits only until `size` bytes are there, though each receive may bring more. If 2 are
      // wanted and 130 arrive, 2 are handed out and 128 stay for the next reads.
      while (filled < size) {
        size_t got = 0;
        if (!receive(m_buffer.data() + filled, m_buffer.size() - filled, INFINITE, got, why))
          return false;
        filled += got;
      }
      // Cuts the buffer to the bytes that arrived, since its size is what the next call counts as
      // available.
      m_buffer.resize(filled);
      std::memcpy(out, m_buffer.data(), size);
      m_position = size;
      return true;
    }
    // The buffer is empty at this point, so reading past it keeps the bytes in order and saves a
    // copy for large payloads.
    while (size > 0) {
      size_t got = 0;
      if (!receive(out, size, INFINITE, got, why)) return false;
      out += got;
      size -= got;
    }
    return true;
  }

  // At least one byte, at most `size`, within `timeout`.
  bool receive(char* out, size_t size, DWORD timeout, size_t& got, std::string& why) {
    // A constructor cannot return an error, so a failed event creation is reported at the first
    // read.
    if (!m_event) {
      why = "no event for reading from the browser: " + error_text(GetLastError());
      return false;
    }
    ResetEvent(m_event);
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = m_event;
    // The length field is 32 bits wide, so one read is capped at 1 GiB. `size` must not be 0,
    // because a result of zero bytes is taken below as the end of the connection.
    WSABUF buffer{static_cast<ULONG>(std::min<size_t>(size, 1 << 30)), out};
    DWORD received = 0;
    DWORD flags = 0;
    // A return of 0 means the data was already there: `received` is set and the wait is skipped.
    if (WSARecv(m_socket, &buffer, 1, &received, &flags, &overlapped, nullptr) != 0) {
      if (int error = WSAGetLastError(); error != WSA_IO_PENDING) {
        why = "reading from the browser failed: " + error_text(static_cast<DWORD>(error));
        return false;
      }
      HANDLE waits[2] = {m_event, m_stop};
      // When both are signalled the lower index wins, so data comes before the stop event. A
      // reader that is kept busy may thus not notice the stop here, which is why read_until_end()
      // also checks owner_closed.
      DWORD woke = WaitForMultipleObjects(m_stop ? 2 : 1, waits, FALSE, timeout);
      if (woke != WAIT_OBJECT_0) {
        // The buffer must not be written after this returns.
        CancelIoEx(reinterpret_cast<HANDLE>(m_socket), &overlapped);
        // Waits until the cancelled read has really ended. The system still uses `overlapped`,
        // which is on this stack, and the caller's buffer up to that moment.
        WSAGetOverlappedResult(m_socket, &overlapped, &received, TRUE, &flags);
        why = woke == WAIT_OBJECT_0 + 1 ? "closed" : woke == WAIT_TIMEOUT ? "timed out" : "a wait failed";
        return false;
      }
      if (!WSAGetOverlappedResult(m_socket, &overlapped, &received, FALSE, &flags)) {
        why = "reading from the browser failed: " + error_text(WSAGetLastError());
        return false;
      }
    }
    // A successful read of zero bytes is how a TCP socket reports that the other side has finished
    // sending.
    if (received == 0) {
      why = "the browser closed the connection";
      return false;
    }
    got = received;
    return true;
  }

 private:
  SOCKET m_socket;
  HANDLE m_stop;
  HANDLE m_event;
  std::string m_buffer;
  // Bytes of m_buffer before this index have been handed out; it does not pass the buffer's size.
  size_t m_position = 0;
};

struct Endpoint {
  std::string host_header;
  std::string path;
  uint16_t port = 0;
};

tl::expected<Endpoint, std::string> parse_websocket_url(std::string_view url) {
  constexpr std::string_view scheme = "ws://";
  if (url.substr(0, scheme.size()) != scheme)
    return tl::unexpected("not a ws:// address: " + printable(url));
  std::string_view rest = url.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  Endpoint endpoint;
  endpoint.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  size_t colon = authority.rfind(':');
  // Without a colon the whole authority is the host and the port stays empty, which is refused
  // below.
  std::string_view host = authority.substr(0, colon);
  std::string_view port =
      colon == std::string_view::npos ? std::string_view{} : authority.substr(colon + 1);
  // The browser listens on loopback only, and nothing of the stand-in goes anywhere else.
  if (host != "127.0.0.1" && host != "localhost")
    return tl::unexpected("the browser must be on 127.0.0.1, not at " + printable(url));
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535)
    return tl::unexpected("no port in " + printable(url));
  endpoint.port = static_cast<uint16_t>(std::stoi(std::string(port)));
  // The path is pasted into the request line of the upgrade, where a space or a line break would
  // end it early.
  if (!std::all_of(endpoint.path.begin(), endpoint.path.end(),
                   [](char c) { return c > 0x20 && c < 0x7f; }))
    return tl::unexpected("the path of " + printable(url) + " is not plain text");
  // Always the numeric address, also for localhost, to match the loopback address that connect()
  // uses.
  endpoint.host_header = "127.0.0.1:" + std::string(port);
  return endpoint;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The connection

struct DevTools::State : std::enable_shared_from_this<State> {
  SOCKET socket = INVALID_SOCKET;
  bool winsock_started = false;
  // Held for a whole frame. The UI thread sends commands while the reader thread answers pings,
  // and bytes of two frames must not mix.
  std::mutex write_mutex;
  std::thread reader;
  HANDLE stop = nullptr;           // set by close(): the reader stops waiting
  std::string handshake_leftover;  // frame bytes that arrived with the upgrade answer
  // Set by close() and the destructor, read on every thread.
  std::atomic<bool> owner_closed{false};

  // The UI thread's alone.
  DWORD ui_thread = 0;
  Event on_event;
  Closed on_closed;
  int64_t next_id = 1;
  // Replies still awaited, by command id. An entry leaves when its answer arrives, or all leave
  // together in finish() or close().
  std::map<int64_t, Reply> pending;
  // Set by finish() when the socket ended without close(). From then on send() answers with an
  // error and writes nothing.
  bool gone = false;

  // Also cleans up after a connect() that gave up halfway, since each member starts with a value
  // that means "not acquired". The reader must have been joined before: destroying a running
  // std::thread ends the process. WSACleanup comes last because closesocket still needs Winsock.
  ~State() {
    if (socket != INVALID_SOCKET) closesocket(socket);
    if (stop) CloseHandle(stop);
    if (winsock_started) WSACleanup();
  }

  // Any thread. One frame, masked with a fresh key; `payload` is masked in place.
  bool write_frame(Opcode opcode, std::string& payload, std::string& why) {
    // Large enough for the longest header: 2 bytes, 8 of extended length and 4 of mask key.
    unsigned char header[14];
    size_t header_size = 0;
    // 0x80 is the final-fragment bit: every message goes out as a single frame. The same bit in
    // the next byte says that the payload is masked, which the protocol demands of a client.
    header[header_size++] = static_cast<unsigned char>(0x80 | opcode);
    const uint64_t size = payload.size();
    // Lengths up to 125 sit in the second byte, the marker 126 announces two length bytes and 127
    // announces eight, high byte first. A length of 125 gives 0xFD; 300 gives 0xFE 0x01 0x2C.
    if (size < 126) {
      header[header_size++] = static_cast<unsigned char>(0x80 | size);
    } else if (size <= 0xFFFF) {
      header[header_size++] = 0x80 | 126;
      header[header_size++] = static_cast<unsigned char>(size >> 8);
      header[header_size++] = static_cast<unsigned char>(size);
    } else {
      header[header_size++] = 0x80 | 127;
      for (int shift = 56; shift >= 0; shift -= 8)
        header[header_size++] = static_cast<unsigned char>(size >> shift);
    }
    unsigned char* key = header + header_size;
    if (!random_bytes(key, 4)) {
      why = "no random bytes for a frame mask";
      return false;
    }
    header_size += 4;
    // Done before the lock is taken, so that masking a large payload does not hold up the other
    // thread. The caller's string is scrambled afterwards and must not be used again.
    apply_mask(payload.data(), payload.size(), key);

    std::lock_guard lock(write_mutex);
    WSABUF buffers[2] = {{static_cast<ULONG>(header_size), reinterpret_cast<char*>(header)},
                         {0, nullptr}};
    size_t header_left = header_size;
    const char* body = payload.data();
    size_t body_left = payload.size();
    // One send may take only part of the data. With a header of 6 bytes, a body of 100 and 50
    // sent, the header is done, the body moves on by 44 and 56 bytes remain.
    while (header_left + body_left > 0) {
      buffers[0] = {static_cast<ULONG>(header_left),
                    reinterpret_cast<char*>(header + header_size - header_left)};
      buffers[1] = {static_cast<ULONG>(std::min<size_t>(body_left, 1 << 30)),
                    const_cast<char*>(body)};
      DWORD sent = 0;
      // Once the header is out, only the body buffer is passed.
      if (WSASend(socket, header_left ? buffers : buffers + 1, header_left ? 2 : 1, &sent, 0,
                  nullptr, nullptr) != 0) {
        why = "writing to the browser failed: " + error_text(WSAGetLastError());
        return false;
      }
      size_t from_header = std::min<size_t>(sent, header_left);
      header_left -= from_header;
      body += sent - from_header;
      body_left -= sent - from_header;
    }
    return true;
  }

  // The reader thread.
  void read_frames() noexcept {
    std::string why;
    // The function is noexcept and the top of a thread, so whatever is thrown is turned into a
    // reason for finish().
    try {
      why = read_until_end();
    } catch (const std::bad_alloc&) {
      why = "out of memory for a message from the browser";
    } catch (const std::exception& error) {
      why = std::string("reading from the browser failed: ") + error.what();
    } catch (...) {
      why = "reading from the browser failed";
    }
    // Only shuts the socket down. The handle is closed by finish() or close() after this thread
    // has been joined, so its number cannot be reused while the thread still holds it.
    shutdown(socket, SD_BOTH);
    try {
      // The task holds a weak reference, so a queued report does not keep a released connection
      // alive. After close() it still runs, but finish() returns at once.
      post_to_ui([weak = weak_from_this(), why = std::move(why)] {
        if (auto state = weak.lock()) state->finish(why);
      });
    } catch (...) {
      std::fprintf(stderr, "standin: cannot report the end of the DevTools connection\n");
    }
  }

  // Reads frames and joins fragments into messages until the connection ends, and returns the
  // reason. Text messages go to the UI thread in the order they arrived; pings and close frames
  // are answered right here.
  std::string read_until_end() {
    // Starts with the bytes that came along with the upgrade answer. Without them the first frame
    // would be lost or cut.
    SocketReader source(socket, stop, std::move(handshake_leftover));
    std::string message;
    bool in_message = false;
    bool message_is_text = false;
    std::string why;
    for (;;) {
      if (owner_closed) return "closed";
      unsigned char head[2];
      if (!source.read(reinterpret_cast<char*>(head), 2, why)) return why;
      const bool fin = head[0] & 0x80;
      const uint8_t opcode = head[0] & 0x0F;
      // These bits belong to extensions such as compression, and the upgrade request asked for
      // none.
      if (head[0] & 0x70) return "protocol error: a frame with reserved bits set";
      if (head[1] & 0x80) return "protocol error: the browser sent a masked frame";
      uint64_t size = head[1] & 0x7F;
      if (size == 126 || size == 127) {
        unsigned char extended[8];
        const int bytes = size == 126 ? 2 : 8;
        if (!source.read(reinterpret_cast<char*>(extended), static_cast<size_t>(bytes), why))
          return why;
        size = 0;
        // The length is sent high byte first: 0x01 0x2C becomes 0x01 * 256 + 0x2C, which is 300.
        for (int i = 0; i < bytes; ++i) size = (size << 8) | extended[i];
        if (bytes == 8 && (extended[0] & 0x80))
          return "protocol error: a frame length with the top bit set";
      }

      // Control frames may come between the fragments of a message, so this branch leaves
      // `message` and `in_message` untouched.
      if (opcode & 0x8) {
        if (!fin || size > 125) return "protocol error: a fragmented or long control frame";
        std::string payload(static_cast<size_t>(size), '\0');
        if (!source.read(payload.data(), payload.size(), why)) return why;
        if (opcode == ping) {
          std::string write_error;
          // A pong carries the payload of its ping back; write_frame() masks it in place, and it
          // is not needed afterwards.
          if (!write_frame(pong, payload, write_error)) return write_error;
        } else if (opcode == close_frame) {
          // Answers with the status code alone, the first two bytes, without the reason text. An
          // empty close frame gets an empty answer.
          std::string answer = payload.substr(0, std::min<size_t>(payload.size(), 2));
          std::string ignored;
          write_frame(close_frame, answer, ignored);
          std::string text = "the browser closed the connection";
          if (payload.size() >= 2) {
            // The code is sent high byte first: 0x03 0xE8 reads as 1000.
            text += " (code " +
                    std::to_string((static_cast<unsigned char>(payload[0]) << 8) |
                                   static_cast<unsigned char>(payload[1]));
            if (payload.size() > 2) text += ": " + printable(std::string_view(payload).substr(2));
            text += ")";
          }
          return text;
        } else if (opcode != pong) {
          return "protocol error: an unknown control frame " + std::to_string(opcode);
        }
        continue;
      }

      if (opcode == continuation) {
        if (!in_message) return "protocol error: a continuation frame outside a message";
      } else if (opcode == text || opcode == binary) {
        if (in_message) return "protocol error: a new message inside a fragmented one";
        in_message = true;
        // Only the first fragment tells the type; continuation frames carry opcode 0.
        message_is_text = opcode == text;
      } else {
        return "protocol error: an unknown data frame " + std::to_string(opcode);
      }
      // Checked before the memory is reserved. The subtraction cannot wrap, because this same
      // check keeps the message at or below the limit.
      if (size > message_limit - message.size())
        return "protocol error: a message over " + std::to_string(message_limit >> 20) + " MiB";
      const size_t old_size = message.size();
      message.resize(old_size + static_cast<size_t>(size));
      if (!source.read(message.data() + old_size, static_cast<size_t>(size), why)) return why;
      // More fragments follow, so the bytes stay in `message` and the next frame is appended.
      if (!fin) continue;

      in_message = false;
      if (!message_is_text) {
        std::fprintf(stderr, "standin: dropped a binary DevTools message of %zu bytes\n",
                     message.size());
      } else {
        post_to_ui([weak = weak_from_this(), text = std::move(message)]() mutable {
          if (auto state = weak.lock()) state->deliver(std::move(text));
        });
      }
      // A moved-from string has no guaranteed content, and a dropped binary message is still
      // whole, so both cases start again from an empty one.
      message = std::string();
    }
  }

  // The UI thread: one message from the browser.
  void deliver(std::string text) {
    // Messages queued before close() or finish() can still come up afterwards and must not reach a
    // handler.
    if (owner_closed || gone) return;
    // Parses without exceptions; malformed text comes back as a discarded value.
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
      std::fprintf(stderr, "standin: dropped a DevTools message that is not a JSON object (%zu "
                   "bytes): %s\n", text.size(), printable(text).c_str());
      return;
    }
    std::string().swap(text);  // a big message is held once, as JSON, from here on

    // A message with an id answers a command; one without is an event.
    if (auto id = message.find("id"); id != message.end()) {
      if (!id->is_number_integer()) {
        std::fprintf(stderr, "standin: dropped a DevTools reply whose id is not an integer\n");
        return;
      }
      auto waiting = pending.find(id->get<int64_t>());
      if (waiting == pending.end()) {
        // A command sent without a reply callback, or an id the browser made up.
        return;
      }
      // Taken out of the map before it runs: the reply may send another command, which inserts
      // into the map, or close the connection, which empties it.
      Reply reply = std::move(waiting->second);
      pending.erase(waiting);
      if (auto error = message.find("error"); error != message.end()) {
        std::string text_of_error;
        // The usual error is an object with a message text. Anything else is passed on as its JSON
        // text, so the caller still gets a reason.
        if (error->is_object() && error->contains("message") && (*error)["message"].is_string())
          text_of_error = (*error)["message"].get<std::string>();
        else
          text_of_error = error->dump(-1, ' ', false, Json::error_handler_t::replace);
        run_guarded("a DevTools reply", reply,
                    tl::expected<Json, std::string>(tl::unexpect, std::move(text_of_error)));
      } else {
        auto result = message.find("result");
        // An answer without a result counts as success with an empty object.
        Json value = result != message.end() ? std::move(*result) : Json::object();
        message = nullptr;
        run_guarded("a DevTools reply", reply, tl::expected<Json, std::string>(std::move(value)));
      }
      return;
    }

    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) {
      std::fprintf(stderr, "standin: dropped a DevTools message with neither id nor method\n");
      return;
    }
    if (!on_event) return;
    static const Json no_params = Json::object();
    auto params = message.find("params");
    auto session = message.find("sessionId");
    const std::string session_id =
        session != message.end() && session->is_string() ? session->get<std::string>() : "";
    // A handler may close the connection or drop the last reference to it.
    Event handler = on_event;
    // The method and the parameters refer into the local `message`, so they stay valid even if the
    // handler lets go of the connection. The state itself is held by the posted task for the
    // length of this call.
    run_guarded("a DevTools event handler", handler, method->get_ref<const std::string&>(),
                params != message.end() ? *params : no_params, session_id);
  }

  // The UI thread: the socket ended on its own.
  void finish(const std::string& why) {
    if (owner_closed || gone) return;
    // Set before any callback runs, so that a send() made from one is answered with an error
    // instead of writing to a closed socket.
    gone = true;
    // The wait is short, because posting this very task is the last thing the reader does.
    if (reader.joinable()) reader.join();
    closesocket(socket);
    socket = INVALID_SOCKET;
    // Moved to a local first, since a reply may call close() and so change `pending` while the
    // loop runs.
    auto failed = std::move(pending);
    pending.clear();
    for (auto& [id, reply] : failed) {
      // One of the replies may have closed the connection. The remaining ones are then dropped
      // without being called, as after any close().
      if (owner_closed) break;
      run_guarded("a DevTools reply", reply,
                  tl::expected<Json, std::string>(tl::unexpect, std::string(browser_gone)));
    }
    failed.clear();
    // The closed handler runs last, after the waiting replies have failed, and only once. It is
    // moved out so that the state keeps nothing alive through it.
    Closed closed = std::move(on_closed);
    on_closed = nullptr;
    on_event = nullptr;
    if (!owner_closed && closed) run_guarded("the DevTools closed handler", closed, why);
  }

  // Any thread, but on the UI thread unless the owner let go of the connection elsewhere.
  void close() {
    // The exchange lets only the first caller through, so an explicit close() followed by the
    // destructor does the work once.
    if (owner_closed.exchange(true)) return;
    if (socket != INVALID_SOCKET && !gone) {
      std::string going_away("\x03\xe8", 2);  // 1000, a normal closure
      std::string ignored;
      // A failure does not matter here, as the socket is shut down next in any case.
      write_frame(close_frame, going_away, ignored);
      shutdown(socket, SD_BOTH);
    }
    // This is what wakes the reader while it waits for data. The event is manual-reset, so it also
    // works if the reader starts waiting only afterwards.
    if (stop) SetEvent(stop);
    // Cannot deadlock on the UI thread: the reader only queues tasks for it and does not wait for
    // them. The socket is closed after the join, when nobody reads from it any more.
    if (reader.joinable()) reader.join();
    if (socket != INVALID_SOCKET) {
      closesocket(socket);
      socket = INVALID_SOCKET;
    }
    // Replies and handlers may own objects of the UI thread; they are let go there.
    auto release = [](std::shared_ptr<State> state) {
      // Moved into locals, so the state is already empty when the destructors of the callbacks run
      // and possibly come back to this connection.
      auto dropped = std::move(state->pending);
      state->pending.clear();
      Event event = std::move(state->on_event);
      Closed closed = std::move(state->on_closed);
      state->on_event = nullptr;
      state->on_closed = nullptr;
    };
    // The posted task holds a strong reference, unlike the others in this file: the callbacks must
    // survive until the UI thread has released them, even if the owner is gone by then.
    if (GetCurrentThreadId() == ui_thread)
      release(shared_from_this());
    else
      post_to_ui([state = shared_from_this(), release] { release(state); });
  }
};

tl::expected<Browser, std::string> launch_browser(const std::wstring& profile_folder,
                                                  const std::vector<std::string>& extra_arguments) {
  // Turns exceptions, such as those of a failed allocation, into the error value that launch()
  // uses for its own failures.
  try {
    return launch(profile_folder, extra_arguments);
  } catch (const std::exception& error) {
    return tl::unexpected(std::string("cannot launch the browser: ") + error.what());
  }
}

// Makes the calling thread the UI thread by creating the task window on it, since Windows delivers
// a window's posted messages to the thread that created it. Repeated calls from that thread do
// nothing.
void bind_ui_thread() {
  UiQueue& queue = ui_queue();
  static std::once_flag once;
  std::call_once(once, [&queue] {
    // The module this code is in: the program, or the runtime DLL that carries it.
    static const char anchor = 0;
    HMODULE module = nullptr;
    // Looks up the module by the address of a variable in it. The window class has to belong to
    // the module that holds its procedure, which is not the program when this code runs from a
    // DLL.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<const wchar_t*>(&anchor), &module);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = task_window_procedure;
    window_class.hInstance = module;
    window_class.lpszClassName = L"CasementStandinTasks";
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      std::fprintf(stderr, "standin: cannot register the task window class: %s\n",
                   error_text(GetLastError()).c_str());
      return;
    }
    // A message-only window: it is not shown and receives no broadcasts, but takes posted
    // messages.
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0,
                                  HWND_MESSAGE, nullptr, module, nullptr);
    if (!window) {
      std::fprintf(stderr, "standin: cannot make the task window: %s\n",
                   error_text(GetLastError()).c_str());
      return;
    }
    std::lock_guard lock(queue.mutex);
    queue.window = window;
    // Set only once the window exists. After a failure the id stays 0, and DevTools::connect()
    // refuses to start.
    queue.thread = GetCurrentThreadId();
    // Tasks posted before there was a UI thread.
    wake_ui_locked(queue);
  });
  if (queue.thread != 0 && queue.thread != GetCurrentThreadId())
    std::fprintf(stderr, "standin: bind_ui_thread() from a second thread; the UI thread stays "
                 "thread %lu\n", static_cast<unsigned long>(queue.thread.load()));
}

// 0 until bind_ui_thread() has succeeded.
DWORD ui_thread_id() { return ui_queue().thread; }

// May be called from any thread, and before the UI thread is bound. The task is not run inside the
// call, even on the UI thread; tasks start in the order they were queued.
void post_to_ui(std::function<void()> task) {
  UiQueue& queue = ui_queue();
  std::lock_guard lock(queue.mutex);
  queue.tasks.push_back(std::move(task));
  wake_ui_locked(queue);
}

// Opens the socket, performs the WebSocket upgrade and starts the reader thread. It blocks the UI
// thread meanwhile, for at most about 10 s while waiting for the answer. Events that arrive early
// are queued, so no handler runs before this returns and messages are dispatched.
tl::expected<std::shared_ptr<DevTools>, std::string> DevTools::connect(
    const std::string& websocket_url, Event on_event, Closed on_closed) {
  try {
    if (ui_thread_id() == 0) return tl::unexpected(std::string("bind_ui_thread() first"));
    if (GetCurrentThreadId() != ui_thread_id())
      return tl::unexpected(std::string("DevTools::connect() off the UI thread"));
    auto endpoint = parse_websocket_url(websocket_url);
    if (!endpoint) return tl::unexpected(endpoint.error());

    auto state = std::make_shared<State>();
    state->ui_thread = GetCurrentThreadId();
    state->on_event = std::move(on_event);
    state->on_closed = std::move(on_closed);
    WSADATA data;
    // Winsock counts its starts, so each connection makes its own and ~State() gives it back.
    if (int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0)
      return tl::unexpected("Winsock does not start: " + error_text(static_cast<DWORD>(error)));
    state->winsock_started = true;

    const std::string where = endpoint->host_header;
    state->socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (state->socket == INVALID_SOCKET)
      return tl::unexpected("no socket: " + error_text(WSAGetLastError()));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint->port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(state->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return tl::unexpected("cannot connect to the browser at " + where + ": " +
                            error_text(WSAGetLastError()));
    BOOL no_delay = TRUE;
    // Commands are small and each waits for an answer; without this the system might hold one back
    // to join it with the next.
    setsockopt(state->socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
               sizeof no_delay);
    state->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!state->stop) return tl::unexpected("no event: " + error_text(GetLastError()));

    // The protocol asks for 16 random bytes, which become 24 characters of Base64.
    unsigned char nonce[16];
    if (!random_bytes(nonce, sizeof nonce))
      return tl::unexpected(std::string("no random bytes for the WebSocket key"));
    const std::string key = base64(nonce, sizeof nonce);
    const std::string request = "GET " + endpoint->path + " HTTP/1.1\r\nHost: " + where +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: " + key +
                                "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    for (size_t sent = 0; sent < request.size();) {
      int wrote = ::send(state->socket, request.data() + sent,
                         static_cast<int>(request.size() - sent), 0);
      if (wrote <= 0)
        return tl::unexpected("cannot send the WebSocket upgrade to " + where + ": " +
                              error_text(WSAGetLastError()));
      sent += static_cast<size_t>(wrote);
    }

    // A browser that accepts and never answers must not hang the caller.
    const ULONGLONG deadline = GetTickCount64() + 10'000;
    // Only receive() is called on this reader, which bypasses its buffer, so all bytes taken off
    // the socket end up in `answer`. No stop event is needed, because no other thread knows the
    // connection yet.
    SocketReader handshake(state->socket, nullptr);
    std::string answer;
    size_t header_end = std::string::npos;
    while ((header_end = answer.find("\r\n\r\n")) == std::string::npos) {
      // Bounds the memory spent on an answer whose blank line does not come.
      if (answer.size() > 16 * 1024)
        return tl::unexpected("the browser at " + where + " sent an endless upgrade answer");
      char chunk[4096];
      size_t got = 0;
      std::string why;
      const ULONGLONG now = GetTickCount64();
      // Checking the deadline first keeps the subtraction from wrapping around to a huge timeout.
      // In that case `why` is still empty, and the error below says "timed out".
      if (now >= deadline ||
          !handshake.receive(chunk, sizeof chunk, static_cast<DWORD>(deadline - now), got, why)) {
        if (why == "the browser closed the connection")
          return tl::unexpected("the browser at " + where +
                                " closed the connection during the WebSocket upgrade");
        return tl::unexpected("no WebSocket upgrade answer from " + where + ": " +
                              (why.empty() ? std::string("timed out") : why));
      }
      answer.append(chunk, got);
    }
    // Skips the four characters of the blank line. What follows are already WebSocket frames, and
    // the reader thread starts with them.
    state->handshake_leftover = answer.substr(header_end + 4);
    answer.resize(header_end);

    std::string_view head(answer);
    size_t line_end = head.find("\r\n");
    std::string_view status_line = head.substr(0, line_end);
    // "HTTP/1.1 " is nine characters long, so the three-digit status starts at index 9. Anything
    // but 101 means the protocol was not switched.
    if (status_line.substr(0, 9) != "HTTP/1.1 " || status_line.substr(9, 3) != "101")
      return tl::unexpected("the browser at " + where + " refused the WebSocket upgrade: " +
                            printable(status_line));
    bool upgrade = false;
    bool connection = false;
    std::string accept;
    while (line_end != std::string_view::npos) {
      // Removes the line just handled and its line break, the status line on the first round. The
      // last header has no line break after it, which ends the loop.
      head.remove_prefix(line_end + 2);
      line_end = head.find("\r\n");
      std::string_view line = head.substr(0, line_end);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view name = trim(line.substr(0, colon));
      std::string_view value = trim(line.substr(colon + 1));
      if (equals_ignoring_case(name, "Upgrade")) upgrade = equals_ignoring_case(value, "websocket");
      if (equals_ignoring_case(name, "Connection")) {
        std::string lower(value);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // This header may list several options, as in "keep-alive, Upgrade", so the word is
        // searched for instead of compared.
        connection = lower.find("upgrade") != std::string::npos;
      }
      if (equals_ignoring_case(name, "Sec-WebSocket-Accept")) accept = value;
    }
    // The server proves that it understood the upgrade by hashing the key, as the text that was
    // sent, together with the fixed string of RFC 6455. The 20 digest bytes in Base64 must match
    // its answer exactly, case included.
    auto digest = sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    if (!digest) return tl::unexpected(std::string("SHA-1 is not available from bcrypt"));
    if (!upgrade || !connection)
      return tl::unexpected("the browser at " + where +
                            " answered 101 without Upgrade: websocket and Connection: Upgrade");
    if (accept != base64(digest->data(), digest->size()))
      return tl::unexpected("the browser at " + where +
                            " answered with a wrong Sec-WebSocket-Accept: " + printable(accept));

    // The reader borrows the state: close() (and so the destructor) joins it before the state
    // can go.
    state->reader = std::thread([raw = state.get()] { raw->read_frames(); });

    std::shared_ptr<DevTools> devtools(new DevTools());
    devtools->m_state = std::move(state);
    return devtools;
  } catch (const std::exception& error) {
    return tl::unexpected(std::string("cannot connect to the browser: ") + error.what());
  }
}

// Does nothing more when close() was called before. Otherwise it waits for the reader thread and
// drops the waiting replies without calling them.
DevTools::~DevTools() {
  if (m_state) m_state->close();
}

// Sends one command and returns without waiting for its answer. The reply runs later on the UI
// thread, with the result or an error text, and not at all once the connection has been closed by
// its owner. It does not run inside this call, so the caller's state is settled by then.
void DevTools::send(std::string_view method, Json params, std::string_view session, Reply reply) {
  State& state = *m_state;
  if (state.owner_closed) return;
  if (GetCurrentThreadId() != state.ui_thread) {
    std::fprintf(stderr, "standin: DevTools::send(%s) off the UI thread\n",
                 printable(method).c_str());
    // The error is posted, since the reply belongs to the UI thread. The weak reference and the
    // second check drop it if the connection is closed in the meantime.
    if (reply)
      post_to_ui([weak = state.weak_from_this(), reply = std::move(reply)]() mutable {
        auto live = weak.lock();
        if (live && !live->owner_closed)
          run_guarded("a DevTools reply", reply,
                      tl::expected<Json, std::string>(
                          tl::unexpect, std::string("DevTools::send() off the UI thread")));
      });
    return;
  }
  if (state.gone) {
    if (reply)
      post_to_ui([weak = state.weak_from_this(), reply = std::move(reply)]() mutable {
        auto live = weak.lock();
        if (live && !live->owner_closed)
          run_guarded("a DevTools reply", reply,
                      tl::expected<Json, std::string>(tl::unexpect, std::string(browser_gone)));
      });
    return;
  }

  const int64_t id = state.next_id++;
  Json message = Json::object();
  message["id"] = id;
  message["method"] = method;
  // Null parameters are sent as an empty object.
  message["params"] = params.is_null() ? Json::object() : std::move(params);
  // An empty session addresses the browser itself, not an attached target.
  if (!session.empty()) message["sessionId"] = session;
  // Invalid UTF-8 is replaced, because the default handler would throw out of this function.
  std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  message = nullptr;
  // Stored before writing, so that a failed write leaves it where finish() will find it and report
  // the error.
  if (reply) state.pending.emplace(id, std::move(reply));
  std::string why;
  if (!state.write_frame(Opcode::text, text, why)) {
    // The reader sees the socket end and fails every pending reply, this one too.
    std::fprintf(stderr, "standin: %s\n", why.c_str());
    // Makes the reader's pending read end, which leads to finish() by the same path as a browser
    // that went away.
    shutdown(state.socket, SD_BOTH);
  }
}

// Ends the connection while the object lives on; later calls of send() return without effect.
void DevTools::close() {
  if (m_state) m_state->close();
}

}  // namespace standin
