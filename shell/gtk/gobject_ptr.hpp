/*
 * Ties GLib references and allocations to C++ scopes: a copyable pointer counts GObject
 * references, while `unique_ptr` aliases release memory, errors, bytes and variants with the
 * matching GLib function.
 */
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace casement::gtk {

// Owns one reference to a GObject.
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" return value).
  static GObjectPtr adopt(T* object) {
    GObjectPtr ptr;
    ptr.m_object = object;
    return ptr;
  }
  // Adds a reference of its own.
  static GObjectPtr ref(T* object) {
    if (object != nullptr) g_object_ref(object);
    // `adopt` adds nothing itself, so the count rises by exactly one.
    return adopt(object);
  }
  GObjectPtr(const GObjectPtr& other) : m_object(other.m_object) {
    if (m_object != nullptr) g_object_ref(m_object);
  }
  // The source is left null, so its destructor releases nothing.
  GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  // Taken by value, so one operator serves copies and moves; after the swap the parameter releases
  // the old object, even on self-assignment.
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(m_object, other.m_object);
    return *this;
  }
  ~GObjectPtr() {
    if (m_object != nullptr) g_object_unref(m_object);
  }

  T* get() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }

 private:
  T* m_object = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// `unique_ptr` skips its deleter when null, so `g_error_free` only gets a real error.
struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct GVariantDeleter {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

}  // namespace casement::gtk
