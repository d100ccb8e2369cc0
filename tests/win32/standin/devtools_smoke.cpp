// The stand-in runtime's DevTools line under Wine, end to end:
//  - the UI thread's task queue (order, a throwing task, never inside the posting call);
//  - the WebSocket client against a scripted server in this process, where the server side can
//    do what Chromium never does on its own: fragment, ping, break the protocol, hang up;
//  - a real headless Chromium on the Linux side: targets, a flattened session, evaluation, an
//    event, an error reply, messages of tens of MB both ways, Browser.close;
//  - the browser's life tied to this process: a child copy of this program starts a browser
//    and ends without closing it (on its own, or killed), and no process of that browser may
//    remain.
// Prints one line per check; exits 0 when every check held.
//
// Modes: no argument runs everything; `hold-browser <profile folder> exit|wait` is the child.

#include <winsock2.h>
#include <ws2tcpip.h>

#include "tests/win32/standin/devtools.hpp"

#include <shellapi.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using standin::DevTools;
using standin::Json;
using Outcome = tl::expected<Json, std::string>;

// Both counters are plain ints without a lock because check() runs on the main thread alone. The
// scripts of the fake server run on another thread, so they record trouble through
// FakeBrowser::problem() instead of calling check().
int g_checks = 0;
int g_failures = 0;

// `detail` is printed only on failure, but callers build it before the call. That is why they
// write `connected ? "" : connected.error()`: asking a successful expected for its error would be
// invalid even though the text is not shown.
void check(bool held, const std::string& what, const std::string& detail = {}) {
  ++g_checks;
  if (held) {
    std::printf("ok: %s\n", what.c_str());
  } else {
    ++g_failures;
    std::printf("FAILED: %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  }
  // Flushed line by line so the results so far are not stuck in the buffer if a later check
  // crashes or hangs the process.
  std::fflush(stdout);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Counts bytes, not characters. With the default limit a text of 300 bytes comes back unchanged,
// and one of 301 loses its last byte and gains the dots.
std::string shorten(std::string_view text, size_t limit = 300) {
  return std::string(text.substr(0, limit)) + (text.size() > limit ? "..." : "");
}

// Runs the UI thread's message loop until `done()` holds or the time is up; whether it holds.
bool pump_until(const std::function<bool()>& done, DWORD timeout_ms) {
  // The 64-bit tick count does not wrap after 49 days as the 32-bit one does, so the deadline can
  // be compared directly.
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    MSG message;
    // The queue is emptied before `done()` is asked, so the condition sees the effect of what was
    // already waiting, and it is asked at least once even with a timeout of 0. Callbacks of the
    // DevTools connection run from DispatchMessageW here.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    // The subtraction cannot wrap, since the line above has returned once the deadline is reached.
    // The wait is cut to 100 ms because some conditions, such as a file appearing or Linux
    // processes ending, post no message that would wake it. MWMO_INPUTAVAILABLE makes it return
    // for input already in the queue, not just for new input.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 100)),
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

// The condition does not come true, so the loop runs for the whole time. The checks that something
// did not happen need this: a stray callback gets its chance to run before they look.
void pump_for(DWORD ms) {
  pump_until([] { return false; }, ms);
}

// Converts in two passes, the first to learn the size. The length is passed explicitly, so no
// terminator is counted or written into the result. Empty text returns early because
// WideCharToMultiByte treats a length of 0 as an error.
std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// A fresh folder under the prefix's temporary folder, which goes with the prefix.
std::wstring fresh_folder(const std::wstring& name) {
  // Builds a path and creates nothing; launch_browser makes the folder. GetTempPathW ends its
  // result with a backslash, so the name can follow directly. Process id and tick count keep the
  // parent's and child's runs, and successive runs, apart.
  wchar_t temp[MAX_PATH + 1];
  DWORD size = GetTempPathW(MAX_PATH + 1, temp);
  return std::wstring(temp, size) + L"standin-smoke-" + std::to_wstring(GetCurrentProcessId()) +
         L"-" + std::to_wstring(GetTickCount64()) + L"\\" + name;
}

// ---------------------------------------------------------------------------------------------
// The task queue

void check_task_queue() {
  constexpr int threads = 4;
  constexpr int per_thread = 500;
  // `seen` and `ran` need no lock although four threads capture them: they are touched inside the
  // tasks, and those run on the UI thread.
  std::vector<std::vector<int>> seen(threads);
  int ran = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&seen, &ran, t] {
      for (int i = 0; i < per_thread; ++i) {
        standin::post_to_ui([&seen, &ran, t, i] {
          seen[static_cast<size_t>(t)].push_back(i);
          ++ran;
          // Thrown after the task has counted itself, so the total still reaches 4 * 500 = 2000.
          // Task 250 of thread 1 throws, which leaves 249 later tasks of the same thread to show
          // that the queue goes on.
          if (t == 1 && i == per_thread / 2)
            throw std::runtime_error("a task that throws, as the smoke test means it to");
        });
      }
    });
  }
  // Nothing pumps messages during the join, so the tasks pile up and then run together from
  // pump_until below.
  for (auto& poster : posters) poster.join();
  // Tested right after posting, before the loop has had a chance to run. A post that called its
  // task directly on the UI thread would already have set the flag.
  bool ran_inside = false;
  standin::post_to_ui([&ran_inside] { ran_inside = true; });
  check(!ran_inside, "post_to_ui from the UI thread runs the task later, not inside the call");
  bool all = pump_until([&] { return ran == threads * per_thread && ran_inside; }, 10'000);
  check(all, "every task posted from " + std::to_string(threads) +
                 " threads ran, including those after a task that threw",
        std::to_string(ran) + " ran");
  // A list is in order when the value at index i is i. A list that is too short would pass this
  // test as well; the count checked above is what shows that nothing is missing.
  bool in_order = true;
  for (const auto& list : seen) {
    for (size_t i = 0; i < list.size(); ++i) in_order = in_order && list[i] == static_cast<int>(i);
  }
  check(in_order, "each thread's tasks ran in the order they were posted");
}

// ---------------------------------------------------------------------------------------------
// A scripted WebSocket server on loopback, one connection, the script on its own thread

std::string sha1_base64(std::string_view data) {
  // Both handles start at 0, so the cleanup at the end works no matter where the && chain stops. A
  // failure in the chain gives an empty string, and the client would then reject the handshake.
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  BYTE digest[20];
  DWORD size = sizeof digest;
  std::string out;
  if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
      CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash) &&
      CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()),
                    static_cast<DWORD>(data.size()), 0) &&
      CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
    // A 20-byte digest becomes 28 base64 characters, well within the buffer. On return `length`
    // excludes the terminator, and NOCRLF keeps a line break from ending the HTTP header early.
    char text[64];
    DWORD length = sizeof text;
    if (CryptBinaryToStringA(digest, size, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text, &length))
      out.assign(text, length);
  }
  if (hash) CryptDestroyHash(hash);
  if (provider) CryptReleaseContext(provider, 0);
  return out;
}

// The constructor listens and starts the thread, the script talks through the member functions on
// that thread, and finish() joins it. Whatever a script captures by reference must be declared
// before the FakeBrowser, so that the destructor has joined the thread before those variables go.
// Winsock must be started first.
class FakeBrowser {
 public:
  // `ok` turns true once the whole frame has been read; with false, the other members may be
  // partly filled. `first` is the raw first byte (FIN, reserved bits, opcode), and `masked` tells
  // how the frame came, though the payload is already unmasked.
  struct Frame {
    bool ok = false;
    unsigned char first = 0;
    bool masked = false;
    std::string payload;
  };

  explicit FakeBrowser(std::function<void(FakeBrowser&)> script) {
    // The address has port 0, so the system picks a free port and getsockname tells which.
    // Listening starts before the constructor returns, so a client can connect at once, even if
    // the thread has not yet reached accept().
    m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 1) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      problem("the fake browser cannot listen");
      return;
    }
    m_port = ntohs(address.sin_port);
    // The thread keeps `this`, so the object must stay where it is until finish() has joined.
    m_thread = std::thread([this, script = std::move(script)] {
      try {
        timeval wait{10, 0};
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_listener, &readable);
        // Waits at most 10 s for a client. A plain accept() could block without end when the
        // client refuses the address or fails early, and finish() would then hang in its join.
        // Winsock ignores the first argument of select.
        if (select(0, &readable, nullptr, nullptr, &wait) != 1) {
          problem("nobody connected to the fake browser");
          return;
        }
        m_client = accept(m_listener, nullptr, nullptr);
        // Reads give up after 10 s of silence, for the same reason. To the script a timeout looks
        // like a closed connection: recv returns a value of 0 or less.
        DWORD timeout = 10'000;
        setsockopt(m_client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                   sizeof timeout);
        // An exception leaving a thread function would end the whole program, so it becomes a
        // recorded problem. Scripts rely on this, for example when a JSON value has an unexpected
        // type.
        script(*this);
      } catch (const std::exception& error) {
        problem(std::string("the fake browser's script threw: ") + error.what());
      }
    });
  }

  ~FakeBrowser() { finish(); }

  // Waits for the script; the problems it saw.
  std::vector<std::string> finish() {
    // The join comes first because the script is still using the sockets. A second call finds no
    // joinable thread and no open socket and just returns the problems again, so the destructor
    // can follow an explicit finish().
    if (m_thread.joinable()) m_thread.join();
    if (m_client != INVALID_SOCKET) closesocket(m_client);
    if (m_listener != INVALID_SOCKET) closesocket(m_listener);
    m_client = m_listener = INVALID_SOCKET;
    std::lock_guard lock(m_mutex);
    return m_problems;
  }

  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(m_port) + "/devtools/browser/fake";
  }

  void problem(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_problems.push_back(text);
  }

  // The request head; empty when none came.
  std::string read_request() {
    // The head may arrive in several pieces. Bytes after the blank line would stay in this string
    // and not reach read_frame(), which is no loss here because a WebSocket client waits for the
    // 101 before it sends frames.
    std::string request;
    while (!contains(request, "\r\n\r\n")) {
      char chunk[1024];
      int got = recv(m_client, chunk, sizeof chunk, 0);
      if (got <= 0) return {};
      request.append(chunk, static_cast<size_t>(got));
    }
    return request;
  }

  // The 101 answer a correct server gives to `request`.
  static std::string upgrade_answer(const std::string& request) {
    // Walks the head line by line. The prefix compared is 19 characters long, matches case and
    // expects one space, so it finds the key only when the client spells the header exactly this
    // way.
    std::string key;
    for (std::string_view rest(request); !rest.empty();) {
      size_t end = rest.find("\r\n");
      std::string_view line = rest.substr(0, end);
      if (line.substr(0, 19) == "Sec-WebSocket-Key: ") key = line.substr(19);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 2);
    }
    // The accept value is the base64 SHA-1 of the key followed by WebSocket's fixed GUID.
    // check_failed_handshakes cuts the text "Upgrade: WebSocket\r\n" out of this answer, so its
    // spelling here and there must stay the same.
    return "HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: WebSocket\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
           sha1_base64(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11") + "\r\n\r\n";
  }

  // `first_frames` goes out in the same send as the answer. A client that threw away what it had
  // read beyond the blank line would lose those frames.
  bool handshake(const std::string& first_frames = {}) {
    std::string request = read_request();
    if (request.empty()) {
      problem("no upgrade request came");
      return false;
    }
    return send_raw(upgrade_answer(request) + first_frames);
  }

  // A server frame: `first` holds FIN and the opcode, unmasked, the shortest length form.
  static std::string frame(unsigned char first, std::string_view payload) {
    std::string out(1, static_cast<char>(first));
    const uint64_t size = payload.size();
    // Up to 125 the length fits in the second byte, whose top bit stays 0 for unmasked. 1000 is
    // 0x03E8 and becomes 126, 0x03, 0xE8. 70000 is 0x11170 and becomes 127 followed by 0, 0, 0, 0,
    // 0, 0x01, 0x11, 0x70. Big-endian in both long forms.
    if (size < 126) {
      out += static_cast<char>(size);
    } else if (size <= 0xFFFF) {
      out += static_cast<char>(126);
      out += static_cast<char>(size >> 8);
      out += static_cast<char>(size & 0xFF);
    } else {
      out += static_cast<char>(127);
      for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xFF);
    }
    out += payload;
    return out;
  }

  bool send_raw(std::string_view bytes) {
    // send() may take fewer bytes than offered, so the view moves on by what was sent. The limit
    // of 1 MiB per call also keeps the size within an int.
    while (!bytes.empty()) {
      int sent = send(m_client, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)), 0);
      if (sent <= 0) {
        problem("the fake browser cannot send");
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // recv returns whatever has arrived, so it is repeated until `size` bytes are there. Returns
  // false on a hang-up, an error or the receive timeout, with `out` perhaps partly filled. A size
  // of 0 succeeds without touching the socket, which an empty payload depends on.
  bool read_exactly(char* out, size_t size) {
    while (size > 0) {
      int got = recv(m_client, out, static_cast<int>(size), 0);
      if (got <= 0) return false;
      out += got;
      size -= static_cast<size_t>(got);
    }
    return true;
  }

  // One client frame, unmasked.
  Frame read_frame() {
    Frame frame;
    unsigned char head[2];
    if (!read_exactly(reinterpret_cast<char*>(head), 2)) return frame;
    frame.first = head[0];
    frame.masked = head[1] & 0x80;
    uint64_t size = head[1] & 0x7F;
    // 126 means that two length bytes follow and 127 that eight do, most significant first. The
    // bytes 0x03, 0xE8 give (3 << 8) | 232 = 1000.
    if (size >= 126) {
      unsigned char extended[8];
      int bytes = size == 126 ? 2 : 8;
      if (!read_exactly(reinterpret_cast<char*>(extended), static_cast<size_t>(bytes))) return frame;
      size = 0;
      for (int i = 0; i < bytes; ++i) size = (size << 8) | extended[i];
    }
    // The key stays zero for an unmasked frame, so the XOR below changes nothing and both kinds
    // take one path. The mask repeats every four bytes, hence `i & 3`.
    unsigned char key[4] = {0, 0, 0, 0};
    if (frame.masked && !read_exactly(reinterpret_cast<char*>(key), 4)) return frame;
    frame.payload.resize(static_cast<size_t>(size));
    if (!read_exactly(frame.payload.data(), frame.payload.size())) return frame;
    for (size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= static_cast<char>(key[i & 3]);
    frame.ok = true;
    return frame;
  }

  // Ends the connection in both directions but keeps the socket handle, which finish() closes
  // later. Closing it here as well would have finish() close the same handle twice.
  void hang_up() {
    shutdown(m_client, SD_BOTH);
  }

  // Until the client closes its side.
  void drain() {
    // Keeps the server's side open while the client reads the answer and reacts. Closing a socket
    // with unread data in it can reset the connection and take the answer with it. The receive
    // timeout bounds the wait when the client stays silent.
    char chunk[4096];
    while (recv(m_client, chunk, sizeof chunk, 0) > 0) {
    }
  }

 private:
  SOCKET m_listener = INVALID_SOCKET;
  SOCKET m_client = INVALID_SOCKET;
  uint16_t m_port = 0;
  std::thread m_thread;
  // Guards m_problems alone. The script thread sets m_client and uses it by itself until finish()
  // has joined; the listener and port are set before the thread starts.
  std::mutex m_mutex;
  std::vector<std::string> m_problems;
};

// What a connection delivered to its owner.
struct Seen {
  // Copies, because the handler receives references that need not outlive its call.
  struct EventRecord {
    std::string method;
    Json params;
    std::string session;
  };
  std::vector<EventRecord> events;
  int closed = 0;
  std::string closed_why;
  std::vector<std::string> order;  // replies, events and the end, as they came

  // The callbacks hold a pointer to this Seen, so it must outlive the connection and must not
  // move. They need no lock, since they run on the UI thread, the one that also reads the results.
  DevTools::Event on_event() {
    return [this](const std::string& method, const Json& params, const std::string& session) {
      events.push_back({method, params, session});
      order.push_back("event " + method);
    };
  }
  DevTools::Closed on_closed() {
    return [this](const std::string& why) {
      ++closed;
      closed_why = why;
      order.push_back("closed");
    };
  }
  // An empty slot means that the reply has not run. A filled one holds either a result or an
  // error, so tests look at two levels: `slot && !*slot` reads as "answered, with an error". The
  // slot must live until the reply has run or the connection is closed.
  DevTools::Reply reply_into(std::optional<Outcome>& slot, std::string name) {
    return [this, &slot, name = std::move(name)](Outcome outcome) {
      slot = std::move(outcome);
      order.push_back("reply " + name);
    };
  }
};

void check_failed_handshakes() {
  // An empty `answer` without `hang_up` stands for a correct answer lacking its Upgrade line. That
  // one has to be built in the script because it depends on the key in the client's request.
  struct Case {
    const char* name;
    std::string answer;  // what the server says to the upgrade request
    bool hang_up;        // or it hangs up instead
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"a 404 answer", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false,
       "refused the WebSocket upgrade"},
      {"a wrong Sec-WebSocket-Accept",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
       false, "wrong Sec-WebSocket-Accept"},
      {"a 101 without Upgrade", "", false, "without Upgrade"},
      {"a hang-up before the answer", "", true, "closed the connection during"},
  };
  for (const Case& c : cases) {
    FakeBrowser server([&c](FakeBrowser& fake) {
      std::string request = fake.read_request();
      if (c.hang_up) return fake.hang_up();
      std::string answer = c.answer;
      if (answer.empty()) {
        answer = FakeBrowser::upgrade_answer(request);
        // The erased header line is 20 characters long with its line break. Everything else in the
        // answer stays right, including the accept value, so the missing header is the sole reason
        // to refuse.
        answer.erase(answer.find("Upgrade: WebSocket\r\n"), 20);
      }
      fake.send_raw(answer);
      fake.drain();
    });
    Seen seen;
    // connect() blocks the UI thread during the handshake, which works because the server answers
    // from its own thread. The error text is compared too: a refusal for another reason must not
    // count as a pass.
    auto devtools = DevTools::connect(server.url(), seen.on_event(), seen.on_closed());
    check(!devtools && contains(devtools.error(), c.expected),
          std::string("connect refuses ") + c.name,
          devtools ? "it connected" : devtools.error());
    server.finish();
  }

  // Addresses refused before any traffic.
  struct Address {
    std::string url;
    const char* expected;
    const char* name;
  };
  // Bound to port 0 to have the system name a free port, and not put into the listening state. The
  // port is read back in network byte order, hence the ntohs below.
  SOCKET unused = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  bind(unused, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(unused, reinterpret_cast<sockaddr*>(&address), &size);
  closesocket(unused);  // a port that was free a moment ago, with no listener now
  const std::vector<Address> addresses = {
      {"ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/devtools/browser/x",
       "cannot connect", "a port nobody listens on"},
      {"ws://192.0.2.7:9222/devtools/browser/x", "must be on 127.0.0.1", "a host off loopback"},
      {"http://127.0.0.1:9222/json", "not a ws:// address", "an http:// address"},
      {"ws://127.0.0.1/devtools/browser/x", "no port", "an address without a port"},
      {"ws://127.0.0.1:9222/a b\r\nX-Injected: 1", "not plain text",
       "a path that would add a header"},
  };
  // No server is set up for these. The expected texts differ per address, so the check shows which
  // rule turned the address down.
  for (const Address& a : addresses) {
    Seen seen;
    auto devtools = DevTools::connect(a.url, seen.on_event(), seen.on_closed());
    check(!devtools && contains(devtools.error(), a.expected),
          std::string("connect refuses ") + a.name, devtools ? "it connected" : devtools.error());
  }
}

// One conversation with every framing the reader has to take apart.
void check_framing() {
  const std::string fragmented_text = "h\xc3\xa9llo, in three frames";
  const std::string medium(1000, 'm');     // a 16-bit length
  const std::string large(300'000, 'l');   // a 64-bit length, arriving in pieces
  // The script thread writes these and this thread reads them after server.finish(). The join is
  // what makes the values visible here, so the checks on them must stay below it.
  std::string server_pong;
  bool got_pong = false;
  bool pong_masked = false;
  bool commands_masked = true;
  std::vector<std::string> commands;
  int close_code = -1;

  FakeBrowser server([&](FakeBrowser& fake) {
    // The first event rides in the same segment as the 101 answer.
    if (!fake.handshake(FakeBrowser::frame(0x81, R"({"method":"Fake.first","params":{"n":1}})")))
      return;
    Json fragmented = {{"method", "Fake.fragmented"}, {"params", {{"text", fragmented_text}}}};
    // The keys are dumped in alphabetical order, so the cuts at 10 and 17 give `{"method":`, then
    // `"Fake.f`, then the rest. No piece is valid JSON alone, so a client that parsed frame by
    // frame would deliver nothing.
    std::string text = fragmented.dump();
    // 0x01 begins a text message without FIN, 0x00 continues it and 0x80 ends it. The ping, 0x89,
    // stands between the pieces: control frames may interrupt a fragmented message and must not
    // disturb what has been gathered so far.
    fake.send_raw(FakeBrowser::frame(0x01, text.substr(0, 10)) +
                  FakeBrowser::frame(0x89, "are you there") +
                  FakeBrowser::frame(0x00, text.substr(10, 7)) +
                  FakeBrowser::frame(0x80, text.substr(17)));
    fake.send_raw(FakeBrowser::frame(
        0x81, Json{{"method", "Fake.medium"}, {"params", {{"blob", medium}}}}.dump()));
    std::string big = FakeBrowser::frame(
        0x81, Json{{"method", "Fake.large"}, {"params", {{"blob", large}}}}.dump());
    // The frame is a little over 300,000 bytes, so it goes out in five pieces. The pauses let the
    // client catch up and find itself with an incomplete frame in hand.
    for (size_t at = 0; at < big.size(); at += 70'000) {
      fake.send_raw(std::string_view(big).substr(at, 70'000));
      Sleep(20);
    }
    // Three messages the client has to ignore: text that does not parse, JSON of the wrong type,
    // and a reply to an id that was not used. The Fake.session event after them shows that the
    // connection survived.
    fake.send_raw(FakeBrowser::frame(0x81, "this is not JSON"));
    fake.send_raw(FakeBrowser::frame(0x81, R"(["an array, not an object"])"));
    fake.send_raw(FakeBrowser::frame(0x81, R"({"id":999,"result":{}})"));
    fake.send_raw(FakeBrowser::frame(
        0x81, R"({"method":"Fake.session","params":{"in":"S1"},"sessionId":"S1"})"));

    // The three commands the client sent after connecting, and the pong, in whatever order.
    while (commands.size() < 3 || !got_pong) {
      // Commands and the pong come from different triggers in the client, so their relative order
      // is open. The loop sorts them by opcode, the low four bits of the first byte, and 0xA is a
      // pong.
      FakeBrowser::Frame frame = fake.read_frame();
      if (!frame.ok) return fake.problem("the client's frames stopped early");
      if ((frame.first & 0x0F) == 0xA) {
        server_pong = frame.payload;
        pong_masked = frame.masked;
        got_pong = true;
        continue;
      }
      commands_masked = commands_masked && frame.masked;
      // Parsing without exceptions yields a discarded value for bad input. value() on that throws,
      // and the catch around the script turns it into a problem.
      Json command = Json::parse(frame.payload, nullptr, false);
      commands.push_back(command.value("method", "?"));
      // Fake.echo gets its params back and Fake.fail gets an error. Fake.never is left without an
      // answer on purpose, so that one reply is still pending when the connection ends.
      if (command.value("method", "") == "Fake.echo")
        fake.send_raw(FakeBrowser::frame(
            0x81, Json{{"id", command["id"]}, {"result", {{"echo", command["params"]}}}}.dump()));
      if (command.value("method", "") == "Fake.fail")
        fake.send_raw(FakeBrowser::frame(
            0x81, Json{{"id", command["id"]},
                       {"error", {{"code", -32601}, {"message", "'Fake.fail' wasn't found"}}}}
                      .dump()));
    }
    // A close frame's payload is a big-endian code and then a reason: 0x03E9 is 3 * 256 + 233 =
    // 1001, plus 10 characters, 12 bytes in total.
    fake.send_raw(FakeBrowser::frame(0x88, std::string("\x03\xe9going away", 12)));
    FakeBrowser::Frame answer = fake.read_frame();
    // `close_code` keeps its -1 when the client's next frame is not a close frame or carries no
    // code, so the check below fails on both.
    if (answer.ok && (answer.first & 0x0F) == 0x8 && answer.payload.size() >= 2)
      close_code = (static_cast<unsigned char>(answer.payload[0]) << 8) |
                   static_cast<unsigned char>(answer.payload[1]);
  });

  Seen seen;
  auto connected = DevTools::connect(server.url(), seen.on_event(), seen.on_closed());
  check(bool(connected), "connect to the scripted server", connected ? "" : connected.error());
  if (!connected) return;
  auto devtools = *connected;
  std::optional<Outcome> echo, fail, never, after;
  devtools->send("Fake.echo", {{"x", {1, 2, 3}}}, {}, seen.reply_into(echo, "echo"));
  devtools->send("Fake.fail", Json::object(), {}, seen.reply_into(fail, "fail"));
  devtools->send("Fake.never", Json::object(), {}, seen.reply_into(never, "never"));
  // The three commands are sent before the first reply can run, since callbacks wait for this
  // loop. The loop then delivers events, replies and the end.
  bool ended = pump_until([&] { return seen.closed > 0; }, 20'000);
  check(ended, "the scripted conversation ends with the Closed callback");
  for (const std::string& problem : server.finish()) check(false, "the scripted server", problem);

  std::vector<std::string> methods;
  for (const auto& event : seen.events) methods.push_back(event.method);
  const std::vector<std::string> expected_methods = {"Fake.first", "Fake.fragmented", "Fake.medium",
                                                     "Fake.large", "Fake.session"};
  check(methods == expected_methods,
        "events arrive whole and in order; text that is not a JSON object and a reply nobody "
        "waits for are dropped",
        Json(methods).dump());
  // The checks inside index events 0 to 4, which exist when the list of methods matched. On a
  // mismatch the check above has already failed.
  if (methods == expected_methods) {
    check(seen.events[0].params == Json{{"n", 1}},
          "an event that came in the same segment as the 101 answer");
    check(seen.events[1].params.value("text", "") == fragmented_text,
          "a message in a text frame and two continuations, a ping between them");
    check(seen.events[2].params.value("blob", "") == medium, "a frame with a 16-bit length");
    check(seen.events[3].params.value("blob", "") == large,
          "a frame with a 64-bit length that arrives in pieces");
    check(seen.events[4].session == "S1" && seen.events[0].session.empty(),
          "an event's sessionId reaches the handler, \"\" for the browser's own");
  }
  check(server_pong == "are you there" && pong_masked, "a ping is answered with a masked pong",
        "pong '" + server_pong + "'");
  check(commands == std::vector<std::string>{"Fake.echo", "Fake.fail", "Fake.never"} &&
            commands_masked,
        "commands go out masked, in order", Json(commands).dump());
  // Three steps: the reply ran, it was a success, and its value equals the params that were sent.
  check(echo && *echo && **echo == Json{{"echo", {{"x", {1, 2, 3}}}}}, "a reply carries its result",
        echo && *echo ? (*echo)->dump() : "no result");
  check(fail && !*fail && fail->error() == "'Fake.fail' wasn't found",
        "an error reply carries error.message", fail && !*fail ? fail->error() : "not an error");
  check(never && !*never && never->error() == "the browser is gone",
        "a reply still pending when the socket closes gets \"the browser is gone\"");
  check(seen.closed == 1 && contains(seen.closed_why, "code 1001") &&
            contains(seen.closed_why, "going away"),
        "Closed runs once and says how the browser closed", seen.closed_why);
  check(close_code == 1001, "the browser's close frame is answered with its code",
        std::to_string(close_code));
  // Fake.never is answered by the end of the connection itself. With "closed" last in the order,
  // an owner may release what its replies use once Closed has run.
  check(!seen.order.empty() && seen.order.back() == "closed",
        "pending replies fail before Closed runs", Json(seen.order).dump());

  // The DevTools object is still held although its socket is gone. Its send() must still answer
  // through the message loop, so callers need no second path for a dead connection.
  devtools->send("Fake.after", Json::object(), {}, seen.reply_into(after, "after"));
  check(!after, "a send after the end does not answer inside the call");
  pump_until([&] { return after.has_value(); }, 2'000);
  check(after && !*after && after->error() == "the browser is gone",
        "a send after the end gets \"the browser is gone\"");
  pump_for(100);
  check(seen.closed == 1, "Closed ran only once");
}

// Bytes that break the protocol, and a hang-up: the connection ends, says why, and nothing
// half-read reaches the owner.
void check_broken_streams() {
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;
  };
  // Takes the bytes as numbers because several frames contain zeros, at which a string built from
  // a literal would stop.
  auto bytes = [](std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += static_cast<char>(b);
    return out;
  };
  // In each frame one thing is wrong. The masked one would unmask to `{}`; the ping exceeds the
  // 125 bytes a control frame may hold. Length bytes 0, 0, 0, 0, 0x80, 0, 0, 0 mean 2,147,483,648,
  // and no payload follows, so the header alone must lead to the refusal. The last frame announces
  // 0x1000 = 4096 bytes and delivers 10.
  const std::vector<Case> cases = {
      {"a masked server frame", bytes({0x81, 0x82, 1, 2, 3, 4, '{' ^ 1, '}' ^ 2}), "masked frame"},
      {"a reserved bit", bytes({0xC1, 0x02, '{', '}'}), "reserved bits"},
      {"an unknown data opcode", bytes({0x83, 0x00}), "unknown data frame"},
      {"an unknown control opcode", bytes({0x8B, 0x00}), "unknown control frame"},
      {"a continuation with no message", bytes({0x80, 0x02, '{', '}'}), "continuation frame outside"},
      {"a new message inside a fragmented one", bytes({0x01, 0x01, '{', 0x81, 0x01, '}'}),
       "new message inside"},
      {"a fragmented ping", bytes({0x09, 0x00}), "fragmented or long control"},
      {"a ping of 126 bytes", bytes({0x89, 126, 0, 126}) + std::string(126, 'p'),
       "fragmented or long control"},
      {"a length with the top bit set", bytes({0x81, 127, 0x80, 0, 0, 0, 0, 0, 0, 2}), "top bit"},
      {"a 2 GiB message", bytes({0x81, 127, 0, 0, 0, 0, 0x80, 0, 0, 0}), "over 1024 MiB"},
      {"a hang-up without a close frame", "", "the browser closed the connection"},
      {"a hang-up inside a frame", bytes({0x81, 0x7E, 0x10, 0x00}) + "{\"method\":", "the browser closed the connection"},
  };
  for (const Case& c : cases) {
    FakeBrowser server([&c](FakeBrowser& fake) {
      if (!fake.handshake(c.bytes)) return;
      // Gives the client time to take in the bytes before the connection goes away.
      Sleep(50);
      fake.hang_up();
    });
    Seen seen;
    auto connected = DevTools::connect(server.url(), seen.on_event(), seen.on_closed());
    if (!connected) {
      check(false, std::string("connect for ") + c.name, connected.error());
      continue;
    }
    // The client may have met the bad bytes before or after this send. The expected outcome is the
    // same both ways, so the check does not depend on timing.
    std::optional<Outcome> reply;
    (*connected)->send("Fake.pending", Json::object(), {}, seen.reply_into(reply, "pending"));
    pump_until([&] { return seen.closed > 0; }, 10'000);
    server.finish();
    // An empty event list matters as much as the reason: a broken or unfinished frame must not be
    // passed on as a message.
    check(seen.closed == 1 && contains(seen.closed_why, c.expected) && seen.events.empty() &&
              reply && !*reply && reply->error() == "the browser is gone",
          std::string("the connection ends on ") + c.name + ", pending replies fail",
          "closed " + std::to_string(seen.closed) + " times, why: " + seen.closed_why +
              ", events: " + std::to_string(seen.events.size()));
  }
}

// What the owner lets go of stays gone: messages already posted to the UI thread are dropped.
void check_letting_go() {
  enum class How { close, destroy, close_from_handler };
  struct Case {
    const char* name;
    How how;
    // With close() inside the handler, the first event runs and closes the connection; the other
    // 49 and the reply must then be dropped. In the other two cases the connection goes before the
    // loop runs, so the count is 0.
    size_t events;  // that reach the handler
  };
  const std::vector<Case> cases = {
      {"close()", How::close, 0},
      {"dropping the last reference", How::destroy, 0},
      {"close() inside an event handler", How::close_from_handler, 1},
  };
  for (const Case& c : cases) {
    bool saw_close_frame = false;
    FakeBrowser server([&saw_close_frame](FakeBrowser& fake) {
      if (!fake.handshake()) return;
      // Waits for the command first because the reply at the end of the burst must carry its id.
      // Without a matching id the client would drop the reply anyway, and the check that it does
      // not run would prove nothing.
      FakeBrowser::Frame command = fake.read_frame();
      if (!command.ok) return fake.problem("no command came");
      Json id = Json::parse(command.payload, nullptr, false).value("id", Json());
      std::string burst;
      for (int i = 0; i < 50; ++i)
        burst += FakeBrowser::frame(0x81, Json{{"method", "Fake.burst"}, {"params", {{"i", i}}}}.dump());
      burst += FakeBrowser::frame(0x81, Json{{"id", id}, {"result", Json::object()}}.dump());
      fake.send_raw(burst);
      // The next frame after the command has to be the close frame. drain() then keeps the script
      // alive until the client has closed the socket as well.
      FakeBrowser::Frame end = fake.read_frame();
      saw_close_frame = end.ok && (end.first & 0x0F) == 0x8;
      fake.drain();
    });
    Seen seen;
    std::shared_ptr<DevTools> devtools;
    // The handler reaches `devtools` by reference, although it is still null while connect() runs.
    // Events wait for the message loop, which first runs after the assignment below, so the
    // pointer is set by the time a handler uses it.
    DevTools::Event on_event = [&](const std::string& method, const Json& params,
                                   const std::string& session) {
      seen.events.push_back({method, params, session});
      if (c.how == How::close_from_handler) devtools->close();
    };
    auto connected = DevTools::connect(server.url(), on_event, seen.on_closed());
    if (!connected) {
      check(false, std::string("connect for ") + c.name, connected.error());
      continue;
    }
    devtools = std::move(*connected);
    std::optional<Outcome> reply;
    devtools->send("Fake.go", Json::object(), {}, seen.reply_into(reply, "go"));
    // The reader posts the whole burst while the UI thread does not look.
    Sleep(500);
    if (c.how == How::close) devtools->close();
    if (c.how == How::destroy) devtools.reset();
    // Long enough to dispatch whatever is still queued. `closed` must stay 0 as well: Closed
    // reports that the browser went away, not that the owner let go.
    pump_for(300);
    check(seen.events.size() == c.events && !reply && seen.closed == 0,
          std::string("nothing more runs after ") + c.name + ", though 51 messages were waiting",
          std::to_string(seen.events.size()) + " events, reply " + (reply ? "ran" : "did not run"));
    // Joins the script before `saw_close_frame`, which the script writes, is read.
    server.finish();
    check(saw_close_frame, std::string(c.name) + " sends a close frame");
  }
}

// ---------------------------------------------------------------------------------------------
// The real browser

// Sends a command and runs the message loop until its reply.
Outcome call(DevTools& devtools, std::string_view method, Json params = Json::object(),
             std::string_view session = {}, DWORD timeout_ms = 30'000) {
  // Makes an asynchronous command look like a plain call. A protocol error and a timeout both come
  // back as the error, so callers handle one kind of failure. Other events and replies are
  // dispatched during the wait, so Seen may have grown on return.
  std::optional<Outcome> outcome;
  devtools.send(method, std::move(params), session, [&outcome](Outcome o) { outcome = std::move(o); });
  if (!pump_until([&] { return outcome.has_value(); }, timeout_ms))
    return tl::unexpected("no reply to " + std::string(method) + " within " +
                          std::to_string(timeout_ms / 1000) + " s");
  return std::move(*outcome);
}

void check_real_browser() {
  // Kept in a variable because the last check of this function looks for a file in the same
  // folder.
  const std::wstring profile = fresh_folder(L"browser");
  ULONGLONG started = GetTickCount64();
  auto browser = standin::launch_browser(profile, {});
  check(bool(browser), "launch_browser starts Chromium from under Wine",
        browser ? "" : browser.error());
  if (!browser) return;
  std::printf("  browser ready after %llu ms at %s\n", GetTickCount64() - started,
              browser->websocket_url.c_str());

  Seen seen;
  auto connected = DevTools::connect(browser->websocket_url, seen.on_event(), seen.on_closed());
  check(bool(connected), "connect to the browser target", connected ? "" : connected.error());
  if (!connected) return;
  DevTools& devtools = **connected;

  auto created = call(devtools, "Target.createTarget", {{"url", "about:blank"}});
  const std::string target = created ? created->value("targetId", "") : "";
  check(!target.empty(), "Target.createTarget about:blank",
        created ? created->dump() : created.error());
  // With `flatten`, messages of the session travel on this same socket and are told apart by their
  // sessionId. The commands below therefore pass `session`.
  auto attached = call(devtools, "Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
  const std::string session = attached ? attached->value("sessionId", "") : "";
  check(!session.empty(), "Target.attachToTarget with flatten: true",
        attached ? attached->dump() : attached.error());
  // The event may come before or after the reply to the command, so the search covers all that has
  // been recorded and waits if it is not there yet. Its own session is empty because it is
  // addressed to the browser connection; the new session's id is in the params.
  bool attached_event = pump_until(
      [&] {
        return std::any_of(seen.events.begin(), seen.events.end(), [&](const Seen::EventRecord& e) {
          return e.method == "Target.attachedToTarget" && e.session.empty() &&
                 e.params.value("sessionId", "") == session;
        });
      },
      5'000);
  check(attached_event, "the event Target.attachedToTarget names the new session");

  auto sum = call(devtools, "Runtime.evaluate", {{"expression", "1+1"}, {"returnByValue", true}},
                  session);
  // Two levels are called "result": DevTools has already taken off the reply's own, and the one
  // read here is the evaluated object that holds the value.
  check(sum && (*sum)["result"].value("value", 0) == 2, "Runtime.evaluate 1+1 in the session is 2",
        sum ? sum->dump() : sum.error());

  // The Page domain sends its events to a session only after this command, and the wait for
  // Page.loadEventFired below depends on it.
  auto enabled = call(devtools, "Page.enable", Json::object(), session);
  check(bool(enabled), "Page.enable", enabled ? "" : enabled.error());
  // Remembers where the list ended, so that a load event of the about:blank page is not taken for
  // that of the navigation.
  const size_t events_before = seen.events.size();
  auto navigated = call(devtools, "Page.navigate",
                        {{"url", "data:text/html,<title>standin smoke</title><p>hello</p>"}},
                        session);
  // Page.navigate can succeed as a command and still report a failed navigation in `errorText`, so
  // both are tested.
  check(navigated && !navigated->contains("errorText"), "Page.navigate to a data: URL",
        navigated ? navigated->dump() : navigated.error());
  bool loaded = pump_until(
      [&] {
        for (size_t i = events_before; i < seen.events.size(); ++i)
          if (seen.events[i].method == "Page.loadEventFired" && seen.events[i].session == session)
            return true;
        return false;
      },
      10'000);
  check(loaded, "the session's Page.loadEventFired event arrives");
  auto title = call(devtools, "Runtime.evaluate",
                    {{"expression", "document.title"}, {"returnByValue", true}}, session);
  check(title && (*title)["result"].value("value", "") == "standin smoke",
        "the page that loaded is the one navigated to", title ? title->dump() : title.error());

  auto unknown = call(devtools, "Nope.nothing");
  check(!unknown && contains(unknown.error(), "Nope.nothing"),
        "an unknown method gets an error reply with the browser's message",
        unknown ? unknown->dump() : unknown.error());

  // Frames far over 64 KiB both ways: the browser's answer, and a command this side sends.
  for (size_t size : {size_t{70'000}, size_t{20} << 20, size_t{90'000'000}}) {
    const std::string label = std::to_string(size) + " bytes";
    ULONGLONG t0 = GetTickCount64();
    // A short command makes the browser build the long string, so this half tests receiving alone.
    auto inbound = call(devtools, "Runtime.evaluate",
                        {{"expression", "'x'.repeat(" + std::to_string(size) + ")"},
                         {"returnByValue", true}},
                        session, 60'000);
    // Points into the reply instead of copying up to 90 MB. It is null when the value is missing
    // or not a string, and it is valid as long as `inbound` is left unchanged.
    const std::string* value = inbound && (*inbound)["result"].contains("value") &&
                                       (*inbound)["result"]["value"].is_string()
                                   ? &(*inbound)["result"]["value"].get_ref<const std::string&>()
                                   : nullptr;
    // The size would reveal a lost or doubled piece, and the comparison of the contents reveals
    // header bytes mixed into the payload.
    check(value && value->size() == size &&
              std::all_of(value->begin(), value->end(), [](char c) { return c == 'x'; }),
          "a reply of " + label + " from the browser",
          inbound ? "wrong value" : inbound.error());
    ULONGLONG t1 = GetTickCount64();
    std::string expression;
    // The text is a quote, `size` letters and the 8 characters `".length`, so size + 9 in all, and
    // the reservation avoids growing a huge string. The answer is just the number, so this half
    // tests sending alone.
    expression.reserve(size + 16);
    expression += '"';
    expression.append(size, 'y');
    expression += "\".length";
    auto outbound = call(devtools, "Runtime.evaluate",
                         {{"expression", std::move(expression)}, {"returnByValue", true}}, session,
                         60'000);
    check(outbound && (*outbound)["result"].value("value", size_t{0}) == size,
          "a command of " + label + " to the browser",
          outbound ? shorten(outbound->dump()) : outbound.error());
    std::printf("  %s: in %llu ms, out %llu ms\n", label.c_str(), t1 - t0, GetTickCount64() - t1);
  }

  // Whether the reply comes before the socket closes is up to the browser, so it is printed and
  // not checked. What has to happen is the Closed callback.
  std::optional<Outcome> closing;
  devtools.send("Browser.close", Json::object(), {},
                [&closing](Outcome outcome) { closing = std::move(outcome); });
  bool closed = pump_until([&] { return seen.closed > 0; }, 15'000);
  check(closed, "after Browser.close the Closed callback runs", seen.closed_why);
  pump_for(200);
  check(seen.closed == 1, "Closed runs once");
  std::printf("  Browser.close: %s; Closed: %s\n",
              closing ? (*closing ? (*closing)->dump().c_str() : closing->error().c_str())
                      : "no reply",
              seen.closed_why.c_str());
  auto late = call(devtools, "Runtime.evaluate", {{"expression", "1"}}, session, 2'000);
  check(!late && late.error() == "the browser is gone",
        "a command after the browser closed gets \"the browser is gone\"",
        late ? late->dump() : late.error());
  // The file is written outside this connection, so nothing announces it, and pump_until looks
  // again at least about every 100 ms. Being able to open it is enough; the contents are not read.
  bool exit_recorded = pump_until(
      [&] {
        HANDLE file = CreateFileW((profile + L"\\standin-browser.exit").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        CloseHandle(file);
        return true;
      },
      10'000);
  check(exit_recorded, "the supervisor saw the browser end after Browser.close");
}

// A browser that ends at once is reported as such, not as a 30 s timeout.
void check_browser_that_ends_early() {
  struct Case {
    const wchar_t* program;
    const char* expected;
  };
  // /bin/false exits with status 1, so that number can be expected in full. For a program that
  // does not exist, the text stops before the number and the check leaves it open.
  const std::vector<Case> cases = {
      {L"/bin/false", "ended with status 1 before it wrote DevToolsActivePort"},
      {L"/nonexistent/chromium", "/nonexistent/chromium ended with status"},
  };
  for (const Case& c : cases) {
    SetEnvironmentVariableW(L"CASEMENT_STANDIN_BROWSER", c.program);
    ULONGLONG started = GetTickCount64();
    auto browser = standin::launch_browser(fresh_folder(L"early"), {});
    ULONGLONG took = GetTickCount64() - started;
    check(!browser && contains(browser.error(), c.expected),
          "launch_browser reports " + utf8(c.program) + " ending before it was ready",
          browser ? "it launched" : browser.error());
    std::printf("  reported after %llu ms: %s\n", took, browser ? "" : browser.error().c_str());
  }
  // A null value removes the variable. The next check needs this: its child processes inherit the
  // environment and would otherwise try to start the nonexistent program.
  SetEnvironmentVariableW(L"CASEMENT_STANDIN_BROWSER", nullptr);
}

// ---------------------------------------------------------------------------------------------
// The browser's life tied to the process that launched it

using DosFileName = wchar_t*(CDECL*)(const char*);

// Linux processes whose command line holds `argument` as a whole word. Chromium rewrites its
// processes' titles, so their /proc/<pid>/cmdline is one string joined by spaces, not
// NUL-separated arguments. Zombies have an empty command line.
std::vector<std::string> linux_processes_with(const std::string& argument) {
  std::vector<std::string> found;
  // The function is exported by Wine's kernel32 and looked up at run time, so the program links
  // without it. The cast goes through a plain function pointer because a direct cast between
  // unlike function types draws a warning.
  auto dos_name = reinterpret_cast<DosFileName>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  wchar_t* proc = dos_name ? dos_name("/proc") : nullptr;
  // Failures return one line of text, not an empty list. Callers take an empty list as "no process
  // left", so a search that could not be made must not look like one.
  if (!proc) return {"no DOS name for /proc"};
  std::wstring root(proc);
  // The name was allocated on the process heap, and the caller has to free it once it is copied.
  HeapFree(GetProcessHeap(), 0, proc);
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((root + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return {"cannot list /proc"};
  do {
    std::wstring name = entry.cFileName;
    // In /proc, the names made up of digits are the processes; the rest is skipped.
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
      continue;
    HANDLE file = CreateFileW((root + L"\\" + name + L"\\cmdline").c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A process can end between the listing and this open, which is no error: it is gone, as the
    // caller hopes.
    if (file == INVALID_HANDLE_VALUE) continue;
    std::string cmdline;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) cmdline.append(chunk, got);
    CloseHandle(file);
    // The match must be bounded on both sides by a space, a NUL or the end of the text. A folder
    // `/t/held` is thus not found in `/t/held2`. After a rejected hit the search goes on one
    // character later.
    for (size_t at = cmdline.find(argument); at != std::string::npos;
         at = cmdline.find(argument, at + 1)) {
      const size_t end = at + argument.size();
      const bool starts_word = at == 0 || cmdline[at - 1] == ' ' || cmdline[at - 1] == '\0';
      const bool ends_word = end == cmdline.size() || cmdline[end] == ' ' || cmdline[end] == '\0';
      if (starts_word && ends_word) {
        // Reports the process id and the first word of its command line. The separator set is
        // built with an explicit length of 2, since its second character is a NUL and would
        // otherwise be lost. The break after it lists a process once even if the argument occurs
        // twice.
        found.push_back(utf8(name) + " " +
                        shorten(cmdline.substr(0, cmdline.find_first_of(std::string(" \0", 2))), 60));
        break;
      }
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return found;
}

bool port_accepts(const std::string& websocket_url) {
  size_t colon = websocket_url.find(':', 5);
  int port = std::atoi(websocket_url.c_str() + colon + 1);
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  bool accepted = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  closesocket(probe);
  return accepted;
}

// The child: launches a browser, connects, says so, and ends without closing anything.
int hold_browser(const std::wstring& profile, const std::wstring& how) {
  // DevTools::connect needs the UI thread bound, in the child as in the parent.
  standin::bind_ui_thread();
  auto browser = standin::launch_browser(profile, {});
  if (!browser) {
    std::printf("error %s\n", browser.error().c_str());
    return 1;
  }
  // The connection stays open in this variable until the process ends. The callbacks are empty
  // because the child runs no message loop and would not see an event.
  auto devtools = DevTools::connect(browser->websocket_url, {}, {});
  if (!devtools) {
    std::printf("error %s\n", devtools.error().c_str());
    return 1;
  }
  // The parent splits this line at its spaces. The address contains none and the folder comes
  // last, so a folder with spaces still arrives whole.
  std::printf("ready %s %s\n", browser->websocket_url.c_str(), browser->profile_folder.c_str());
  // Output to a pipe is buffered, and in the `wait` case the child is killed, so without the flush
  // the parent might not get the line.
  std::fflush(stdout);
  if (how == L"exit") ExitProcess(0);  // no destructor, no close frame, no Browser.close
  Sleep(INFINITE);
  return 0;
}

void check_browser_dies_with_process() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  for (const wchar_t* how : {L"exit", L"wait"}) {
    const std::string label = how == std::wstring_view(L"exit") ? "ends on its own" : "is killed";
    const std::wstring profile = fresh_folder(L"held");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    CreatePipe(&read_end, &write_end, &inherit, 0);
    // The pipe's handles are created inheritable because the child needs the write end. The read
    // end is taken back, so that the child does not hold it too.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // Quoted because both paths may contain spaces. It is a string variable and not a literal
    // because CreateProcessW may write to the command line buffer.
    std::wstring command = L"\"" + std::wstring(self) + L"\" hold-browser \"" + profile + L"\" " + how;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &child)) {
      check(false, "start the child that holds a browser", std::to_string(GetLastError()));
      CloseHandle(read_end);
      CloseHandle(write_end);
      continue;
    }
    // The parent's copy of the write end has to go. While it is open the pipe does not count as
    // broken, and the loop below would wait its full time for a child that died early.
    CloseHandle(write_end);
    CloseHandle(child.hThread);

    std::string line;
    // Longer than the 30 s launch_browser allows itself, so a failed launch still gets its error
    // line through.
    const ULONGLONG deadline = GetTickCount64() + 45'000;
    while (!contains(line, "\n") && GetTickCount64() < deadline) {
      DWORD available = 0;
      // Looks before it reads: ReadFile on an empty pipe would block past the deadline. A failed
      // peek means that the write end is closed, so nothing more will come.
      if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr)) break;
      if (available == 0) {
        Sleep(50);
        continue;
      }
      char chunk[4096];
      DWORD got = 0;
      if (!ReadFile(read_end, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr)) break;
      line.append(chunk, got);
    }
    // The child's text output may end the line with "\r\n", so the cut is at the first of either
    // character. Without a line end the text stays whole and is shown as the detail of the failed
    // check.
    line = line.substr(0, line.find_first_of("\r\n"));
    const bool ready = line.rfind("ready ", 0) == 0;
    check(ready, "the child " + std::string(how == std::wstring_view(L"exit") ? "(exit)" : "(wait)") +
                     " launched and connected a browser", line);
    // The `exit` child ends by itself; the `wait` child sleeps without end until it is killed
    // here, which gives it no chance to clean up.
    if (how == std::wstring_view(L"wait")) TerminateProcess(child.hProcess, 9);
    bool child_ended = WaitForSingleObject(child.hProcess, 20'000) == WAIT_OBJECT_0;
    // A child that does not end in time is killed so that it does not outlive the test, but
    // `child_ended` stays false and the check fails.
    if (!child_ended) TerminateProcess(child.hProcess, 9);
    CloseHandle(child.hProcess);
    CloseHandle(read_end);
    check(child_ended, "the child " + label);
    if (!ready) continue;

    const std::string url = line.substr(6, line.find(' ', 6) - 6);
    const std::string unix_profile = line.substr(line.find(' ', 6) + 1);
    // The folder is fresh for this child, so the argument singles out the processes of this one
    // browser, even with another Chromium on the machine.
    const std::string marker = "--user-data-dir=" + unix_profile;
    std::vector<std::string> left;
    const ULONGLONG started = GetTickCount64();
    // The browser ends some time after its launcher, so the list is taken again until it is empty
    // or 20 s are over. `left` keeps the last list for the failure text.
    bool all_gone = pump_until(
        [&] {
          left = linux_processes_with(marker);
          return left.empty();
        },
        20'000);
    check(all_gone, "when the process that launched it " + label +
                        ", no process of that browser remains",
          std::to_string(left.size()) + " left, e.g. " + (left.empty() ? "" : left.front()));
    std::printf("  gone %llu ms after the child ended\n", GetTickCount64() - started);
    check(!port_accepts(url), "its DevTools port no longer accepts connections");
  }
}

}  // namespace

int main() {
  int count = 0;
  // Takes the wide command line because `main` would get the profile path in the ANSI code page,
  // which may not be able to hold it.
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments && count == 4 && std::wstring_view(arguments[1]) == L"hold-browser")
    return hold_browser(arguments[2], arguments[3]);
  // Exit status 2 tells wrong usage apart from failed checks, which give 1.
  if (count != 1) {
    std::fprintf(stderr, "usage: devtools_smoke [hold-browser <profile folder> exit|wait]\n");
    return 2;
  }
  WSADATA data;
  // The fake server and the port probes call Winsock directly, so it must be started before the
  // first of them.
  WSAStartup(MAKEWORD(2, 2), &data);
  standin::bind_ui_thread();
  check(standin::ui_thread_id() == GetCurrentThreadId(), "bind_ui_thread makes this the UI thread");

  // The task queue comes first because callbacks of the later checks depend on posted work
  // running. The scripted server comes before the real browser, so that a fault in the client
  // shows up where the other side is fully known.
  check_task_queue();
  check_failed_handshakes();
  check_framing();
  check_broken_streams();
  check_letting_go();
  check_real_browser();
  check_browser_that_ends_early();
  check_browser_dies_with_process();

  if (g_failures == 0) {
    std::printf("devtools_smoke: all %d checks held\n", g_checks);
    return 0;
  }
  std::printf("devtools_smoke: %d of %d checks failed\n", g_failures, g_checks);
  return 1;
}
