// WebResourceRequested's objects: the request with its headers and content, the response the
// program makes, the deferral, and the args that tie them to one paused request.
#include "tests/win32/standin/standin.hpp"

#include <shlwapi.h>

#include <algorithm>
#include <cctype>
#include <functional>

namespace standin {
namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts keep bytes above 0x7F from reaching tolower as negative numbers, which is undefined.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Walks its own copy of a header list, so later changes to the collection do not show here. With
// two headers, MoveNext answers TRUE and then FALSE, leaving m_index at 2, which is past the end.
class HeaderIterator final : public Object<ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit HeaderIterator(HeaderList headers)
      : Object("HttpHeadersCollectionIterator"), m_headers(std::move(headers)) {}

  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) noexcept override {
    note_call("HttpHeadersCollectionIterator::GetCurrentHeader");
    if (name == nullptr || value == nullptr) return E_POINTER;
    if (m_index >= m_headers.size()) return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
    const HRESULT named = give_text(m_headers[m_index].first, name);
    if (FAILED(named)) return named;
    return give_text(m_headers[m_index].second, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) noexcept override {
    note_call("HttpHeadersCollectionIterator::get_HasCurrentHeader");
    if (has == nullptr) return E_POINTER;
    *has = m_index < m_headers.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has) noexcept override {
    note_call("HttpHeadersCollectionIterator::MoveNext");
    if (has == nullptr) return E_POINTER;
    // The index stops at the size, so further calls at the end keep answering FALSE.
    if (m_index < m_headers.size()) ++m_index;
    *has = m_index < m_headers.size();
    return S_OK;
  }

 private:
  // Swapping with an empty list frees the storage, where clear() may keep the capacity.
  void dispose() override { HeaderList().swap(m_headers); }
  HeaderList m_headers;
  std::size_t m_index = 0;
};

// Keeps list order and repeated headers. The name must not be null: callers check it, or skip this
// call for null.
HeaderList matching(const HeaderList& headers, LPCWSTR name) {
  HeaderList found;
  const std::string wanted = utf8(name);
  for (const auto& header : headers) {
    if (same_name(header.first, wanted)) found.push_back(header);
  }
  return found;
}

// What both header collections answer alike, over their list.
HRESULT contains_header(const HeaderList& headers, LPCWSTR name, BOOL* value) {
  if (name == nullptr || value == nullptr) return E_POINTER;
  *value = !matching(headers, name).empty();
  return S_OK;
}
// With a repeated header the first one in list order is given; GetHeaders reaches the others. When
// none matches, the output is nulled as well as the error returned.
HRESULT first_header(const HeaderList& headers, LPCWSTR name, LPWSTR* value) {
  if (name == nullptr || value == nullptr) return E_POINTER;
  const auto found = matching(headers, name);
  if (found.empty()) {
    *value = nullptr;
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  return give_text(found.front().second, value);
}
// Every header of `headers`, or only those called `name` when one is given.
HRESULT iterate_headers(const HeaderList& headers, LPCWSTR name,
                        ICoreWebView2HttpHeadersCollectionIterator** value) {
  if (value == nullptr) return E_POINTER;
  // The callers are noexcept, so an exception leaving here would end the process. The caller takes
  // over the reference the new iterator is created with.
  try {
    *value = new HeaderIterator(name == nullptr ? headers : matching(headers, name));
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// A live view of the paused request's own list: a change made here is seen through other header
// objects of the same request. m_headers points into *m_owner and is valid only while that share
// is held.
class RequestHeaders final : public Object<ICoreWebView2HttpRequestHeaders> {
 public:
  explicit RequestHeaders(std::shared_ptr<PausedRequest> owner)
      : Object("HttpRequestHeaders"), m_owner(std::move(owner)), m_headers(&m_owner->headers) {}

  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) noexcept override {
    note_call("HttpRequestHeaders::GetHeader");
    return first_header(*m_headers, name, value);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                       ICoreWebView2HttpHeadersCollectionIterator** value) noexcept override {
    note_call("HttpRequestHeaders::GetHeaders");
    // A null name means "every header" to iterate_headers, so it has to be refused before the
    // call.
    if (name == nullptr) return E_POINTER;
    return iterate_headers(*m_headers, name, value);
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) noexcept override {
    note_call("HttpRequestHeaders::Contains");
    return contains_header(*m_headers, name, value);
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) noexcept override {
    note_call("HttpRequestHeaders::SetHeader");
    if (name == nullptr || value == nullptr) return E_POINTER;
    try {
      // Removing first leaves exactly one header of that name, at the end of the list: from A:1,
      // B:2, a:3, setting a to 9 gives B:2, a:9. The inner call also notes itself as a
      // RemoveHeader.
      RemoveHeader(name);
      m_headers->emplace_back(utf8(name), utf8(value));
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) noexcept override {
    note_call("HttpRequestHeaders::RemoveHeader");
    if (name == nullptr) return E_POINTER;
    const std::string wanted = utf8(name);
    std::erase_if(*m_headers, [&](const auto& header) { return same_name(header.first, wanted); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) noexcept override {
    note_call("HttpRequestHeaders::GetIterator");
    return iterate_headers(*m_headers, nullptr, value);
  }

 private:
  // Dropping the share may free the list m_headers points to, so no method may run after this.
  void dispose() override { m_owner.reset(); }
  std::shared_ptr<PausedRequest> m_owner;
  HeaderList* m_headers;
};

// Shares the PausedRequest with the args and with the header objects it makes, so put_Uri and
// put_Method change what all of them read. It may outlive the args, but their dispose takes the
// body away, and get_Content then reports no content.
class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::shared_ptr<PausedRequest> paused)
      : Object("WebResourceRequest"), m_paused(std::move(paused)) {}

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) noexcept override {
    note_call("WebResourceRequest::get_Uri");
    return give_text(m_paused->url, uri);
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) noexcept override {
    note_call("WebResourceRequest::put_Uri");
    if (uri == nullptr) return E_POINTER;
    m_paused->url = utf8(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) noexcept override {
    note_call("WebResourceRequest::get_Method");
    return give_text(m_paused->method, method);
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) noexcept override {
    note_call("WebResourceRequest::put_Method");
    if (method == nullptr) return E_POINTER;
    m_paused->method = utf8(method);
    return S_OK;
  }
  // "Null means no content data."
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) noexcept override {
    note_call("WebResourceRequest::get_Content");
    if (content == nullptr) return E_POINTER;
    *content = nullptr;
    if (!m_paused->body) return S_OK;
    // SHCreateMemStream copies the bytes, so the stream stays valid after the body is dropped.
    // Each call makes a new stream, positioned at its start.
    const auto& body = *m_paused->body;
    *content = SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size()));
    return *content == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) noexcept override {
    note_call("WebResourceRequest::put_Content");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) noexcept override {
    note_call("WebResourceRequest::get_Headers");
    if (headers == nullptr) return E_POINTER;
    try {
      *headers = new RequestHeaders(m_paused);
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  std::shared_ptr<PausedRequest> m_paused;
};

// Holds a bare pointer into the Response that made it and takes no reference, so it may be used
// only while that Response lives.
class ResponseHeaders final : public Object<HttpResponseHeaders> {
 public:
  explicit ResponseHeaders(HeaderList* headers) : Object("HttpResponseHeaders"), m_headers(headers) {}
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) noexcept override {
    note_call("HttpResponseHeaders::AppendHeader");
    if (name == nullptr || value == nullptr) return E_POINTER;
    try {
      // Appending keeps earlier headers of the same name, which a response with several cookies
      // needs; SetHeader on a request replaces them.
      m_headers->emplace_back(utf8(name), utf8(value));
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) noexcept override {
    note_call("HttpResponseHeaders::Contains");
    return contains_header(*m_headers, name, value);
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) noexcept override {
    note_call("HttpResponseHeaders::GetHeader");
    return first_header(*m_headers, name, value);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                       ICoreWebView2HttpHeadersCollectionIterator** value) noexcept override {
    note_call("HttpResponseHeaders::GetHeaders");
    if (name == nullptr) return E_POINTER;
    return iterate_headers(*m_headers, name, value);
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) noexcept override {
    note_call("HttpResponseHeaders::GetIterator");
    return iterate_headers(*m_headers, nullptr, value);
  }

 private:
  HeaderList* m_headers;
};

// "the raw response header string delimited by newline"
HeaderList parse_raw_headers(std::string_view raw) {
  // For "A: 1\r\nB:2\n" the first line ends at 5, loses its '\r' and gives A with "1"; the next
  // starts at 6 and gives B with "2"; start is then 10, the size, and the loop ends.
  HeaderList headers;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\n', start);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view line = raw.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto colon = line.find(':');
    // Lines without a name before a colon, blank ones included, are skipped. Only the first colon
    // splits, so "Host: a:80" keeps "a:80" as its value.
    if (colon != std::string_view::npos && colon > 0) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    start = end + 1;
  }
  return headers;
}

class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::string reason, HeaderList headers)
      : Object("WebResourceResponse"), m_content(content), m_status(status),
        m_reason(std::move(reason)), m_headers(std::move(headers)) {}

  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) noexcept override {
    note_call("WebResourceResponse::get_Content");
    if (content == nullptr) return E_POINTER;
    *content = m_content.get();
    // The caller releases what it is given, so it needs a reference of its own. The stream is
    // shared, not copied: reading it moves the position for every holder.
    if (*content != nullptr) (*content)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) noexcept override {
    note_call("WebResourceResponse::put_Content");
    m_content = Held<IStream>(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) noexcept override {
    note_call("WebResourceResponse::get_Headers");
    if (headers == nullptr) return E_POINTER;
    // The two interface types are unrelated to the compiler, so calls land on the right method
    // only if HttpResponseHeaders declares its methods in the same vtable order. The static_cast
    // first picks the base whose vtable is meant.
    try {
      *headers = reinterpret_cast<ICoreWebView2HttpResponseHeaders*>(
          static_cast<HttpResponseHeaders*>(new ResponseHeaders(&m_headers)));
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) noexcept override {
    note_call("WebResourceResponse::get_StatusCode");
    if (status == nullptr) return E_POINTER;
    *status = m_status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) noexcept override {
    note_call("WebResourceResponse::put_StatusCode");
    m_status = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) noexcept override {
    note_call("WebResourceResponse::get_ReasonPhrase");
    return give_text(m_reason, reason);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) noexcept override {
    note_call("WebResourceResponse::put_ReasonPhrase");
    if (reason == nullptr) return E_POINTER;
    m_reason = utf8(reason);
    return S_OK;
  }

  ResponseParts parts() const {
    ResponseParts out{m_status, m_reason, m_headers, {}};
    if (IStream* stream = m_content.get()) {
      LARGE_INTEGER start{};
      // The program, or an earlier read, may have left the shared stream's position anywhere.
      stream->Seek(start, STREAM_SEEK_SET, nullptr);
      char chunk[65536];
      while (true) {
        ULONG read = 0;
        const HRESULT result = stream->Read(chunk, sizeof chunk, &read);
        if (FAILED(result)) break;
        // Appended before the end is tested, because the last read may bring bytes together with
        // S_FALSE. A body of 100000 bytes arrives as 65536 and then 34464. After a failed read,
        // what came before it is kept.
        out.body.append(chunk, read);
        if (result == S_FALSE || read == 0) break;
      }
    }
    return out;
  }

 private:
  void dispose() override { m_content = Held<IStream>(); }
  Held<IStream> m_content;
  int m_status;
  std::string m_reason;
  HeaderList m_headers;
};

// One paused request's state, shared by its args and its deferral.
struct Pending {
  Answer answer;
  Held<ICoreWebView2WebResourceResponse> response;
  // Set when a deferral is taken; handler_returned then leaves the answer to the deferral.
  bool deferred = false;
  bool answered = false;

  void finish() {
    // Testing and setting in one step lets only the first caller through, be it Complete, a
    // dropped deferral or the handler's return. With several deferrals, the first one finished
    // answers the request.
    if (std::exchange(answered, true)) return;
    auto done = std::move(answer);
    // The response goes with the answer: nothing of the stand-in's keeps it afterwards.
    Held<ICoreWebView2WebResourceResponse> put = std::exchange(response, {});
    // Answered from the message loop, as the real runtime continues the request after the
    // handler or Complete has returned.
    post_to_ui([done = std::move(done), put] {
      if (done) done(put.get());
    });
  }
};

class Deferral final : public Object<ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::shared_ptr<Pending> pending) : Object("Deferral"), m_pending(std::move(pending)) {}
  // "should only be run once for each deferral taken"
  HRESULT STDMETHODCALLTYPE Complete() noexcept override {
    note_call("Deferral::Complete");
    if (!m_pending || m_completed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // Set before finish, so that after a failure there a second Complete is refused and dispose
    // does not try again.
    m_completed = true;
    try {
      m_pending->finish();
    } catch (...) {
      return E_UNEXPECTED;
    }
    return S_OK;
  }

 private:
  void dispose() override {
    // A deferral dropped uncompleted: the real runtime then goes on with the request.
    if (m_pending && !m_completed) {
      try {
        m_pending->finish();
      } catch (...) {
      }
    }
    m_pending.reset();
  }
  std::shared_ptr<Pending> m_pending;
  bool m_completed = false;
};

// Handlers reach the request through get_Request and leave their answer with put_Response. Pending
// holds that answer until handler_returned or a deferral finishes it. Both states are shared
// pointers, so requests and deferrals handed out may outlive the args.
class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceArgs(PausedRequest request, Answer answer)
      : Object("WebResourceRequestedEventArgs"),
        m_request(std::make_shared<PausedRequest>(std::move(request))),
        m_pending(std::make_shared<Pending>()) {
    m_pending->answer = std::move(answer);
  }

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) noexcept override {
    note_call("WebResourceRequestedEventArgs::get_Request");
    if (request == nullptr) return E_POINTER;
    if (quirks().post_request_unavailable && m_request->method == "POST") {
      note_quirk("post-request-unavailable");
      *request = nullptr;
      return E_FAIL;
    }
    try {
      *request = new Request(m_request);
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) noexcept override {
    note_call("WebResourceRequestedEventArgs::get_Response");
    if (response == nullptr) return E_POINTER;
    *response = m_pending->response.get();
    if (*response != nullptr) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) noexcept override {
    note_call("WebResourceRequestedEventArgs::put_Response");
    // Once answered, the response has already been taken, so a late one is refused. Before that
    // the last one put wins, and putting null clears it, which lets the request go on to the
    // network.
    if (m_pending->answered) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    m_pending->response = Held<ICoreWebView2WebResourceResponse>(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) noexcept override {
    note_call("WebResourceRequestedEventArgs::GetDeferral");
    if (deferral == nullptr) return E_POINTER;
    if (m_pending->answered) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    try {
      m_pending->deferred = true;
      *deferral = new Deferral(m_pending);
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) noexcept override {
    note_call("WebResourceRequestedEventArgs::get_ResourceContext");
    if (context == nullptr) return E_POINTER;
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    return S_OK;
  }

  // To be called after the last handler has run. Without a deferral the request is answered now,
  // with null when no response was put.
  void handler_returned() {
    if (!m_pending->deferred) m_pending->finish();
  }

 private:
  void dispose() override {
    // The request's body may be large: it goes with the last reference.
    if (m_request) m_request->body.reset();
    m_request.reset();
    m_pending.reset();
  }
  std::shared_ptr<PausedRequest> m_request;
  std::shared_ptr<Pending> m_pending;
};

}  // namespace

// Throws when memory runs out, so a COM method calling it must catch. The caller owns the first
// reference.
ICoreWebView2WebResourceResponse* make_response(IStream* content, int status, LPCWSTR reason,
                                                LPCWSTR headers) {
  return new Response(content, status, utf8(reason), parse_raw_headers(utf8(headers)));
}

ResponseParts response_parts(ICoreWebView2WebResourceResponse* response) {
  // Only the stand-in's own responses can be put: CreateWebResourceResponse made them.
  return static_cast<Response*>(response)->parts();
}

// The answer is called from the message loop, at most once, with the response or with null.
ICoreWebView2WebResourceRequestedEventArgs* make_resource_args(PausedRequest request, Answer answer) {
  return new ResourceArgs(std::move(request), std::move(answer));
}

// Has to run before the args are released for the last time, since dispose drops the pending state
// it uses.
void resource_handler_returned(ICoreWebView2WebResourceRequestedEventArgs* args) {
  static_cast<ResourceArgs*>(args)->handler_returned();
}

}  // namespace standin
