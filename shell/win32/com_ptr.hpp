#pragma once

#include <unknwn.h>

#include <utility>

namespace casement::win32 {

// Owns one reference to a COM interface: AddRef on copy, Release on drop.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& other) : m_ptr(other.m_ptr) {
    if (m_ptr != nullptr) m_ptr->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(m_ptr, other.m_ptr);
    return *this;
  }
  ~ComPtr() {
    if (m_ptr != nullptr) m_ptr->Release();
  }

  // Takes over a reference the caller already holds.
  static ComPtr adopt(T* ptr) {
    ComPtr owned;
    owned.m_ptr = ptr;
    return owned;
  }

  T* get() const { return m_ptr; }
  T* operator->() const { return m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }
  // For out-parameters: drops the current reference and hands out the slot.
  T** put() {
    *this = ComPtr();
    return &m_ptr;
  }

 private:
  T* m_ptr = nullptr;
};

}  // namespace casement::win32
