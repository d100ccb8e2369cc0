#pragma once

// What the WebView2 engine needs around COM beyond the owning pointer: HRESULTs as error
// values with the system's own text, CoTaskMem strings owned, and the IUnknown half of the
// objects the program implements, none of which lets an exception cross the COM boundary.

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "shell/win32/com_ptr.hpp"
#include "shell/win32/text.hpp"

namespace casement::win32 {

// A new reference to a pointer borrowed from a caller.
template <typename T>
ComPtr<T> com_ref(T* raw) {
  if (raw != nullptr) raw->AddRef();
  return ComPtr<T>::adopt(raw);
}

// The same object as another of its interfaces, or null.
template <typename U, typename T>
ComPtr<U> com_query(const ComPtr<T>& pointer) {
  ComPtr<U> other;
  if (pointer) pointer->QueryInterface(U::iid, reinterpret_cast<void**>(other.put()));
  return other;
}

// A string the callee allocated with CoTaskMemAlloc; freed on drop.
class CoTaskString {
 public:
  CoTaskString() = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { CoTaskMemFree(m_raw); }
  LPWSTR* put() {
    CoTaskMemFree(std::exchange(m_raw, nullptr));
    return &m_raw;
  }
  const wchar_t* get() const { return m_raw; }
  explicit operator bool() const { return m_raw != nullptr; }

 private:
  LPWSTR m_raw = nullptr;
};

// A COM call's result as a value: nothing on success, else what failed and the system's text.
tl::expected<void, std::string> check(HRESULT code, std::string_view what);

// A CoTaskMemAlloc copy of a UTF-16 string, for out-parameters of interfaces the program
// implements; null when there is no value or no memory.
LPWSTR co_task_copy(const std::wstring* value);

// The IUnknown half of an object the program implements for one interface. Invoke (or the
// interface's other methods) are the subclass's; they must catch everything.
template <typename Interface>
class ComObject : public Interface {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, Interface::iid) || IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++m_references; }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> m_references{1};
};

// An object implementing a one-method interface (Invoke at slot 3) by calling a function. The
// function's failures become E_UNEXPECTED here: nothing throws across the COM boundary.
template <typename Interface, typename... Args>
class Callback final : public ComObject<Interface> {
 public:
  using Function = std::function<HRESULT(Args...)>;
  explicit Callback(Function function) : m_function(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override {
    try {
      return m_function ? m_function(args...) : S_OK;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  Function m_function;
};

// A callback object with its one reference owned by the returned pointer.
template <typename Interface, typename... Args>
ComPtr<Interface> make_callback(typename Callback<Interface, Args...>::Function function) {
  return ComPtr<Interface>::adopt(new Callback<Interface, Args...>(std::move(function)));
}

}  // namespace casement::win32
