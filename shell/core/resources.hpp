#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace casement {

// Anything a page holds by id: an image, a menu or menu item, a tray icon.
class Resource {
 public:
  virtual ~Resource() = default;
};

using ResourceId = std::uint32_t;

// The per-process table of resources that pages hold by id. Ids are never reused, so a page
// holding a closed id gets "not found" rather than somebody else's resource.
class ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(m_lock);
    const ResourceId id = m_next++;
    m_resources.emplace(id, std::move(resource));
    return id;
  }

  // The resource under `id` when it exists and is a T; null otherwise.
  template <typename T>
  std::shared_ptr<T> get(ResourceId id) const {
    std::lock_guard lock(m_lock);
    const auto it = m_resources.find(id);
    return it == m_resources.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }

  // Releases the resource; false when no resource has that id.
  bool close(ResourceId id) {
    std::shared_ptr<Resource> released;  // declared first: destroyed after the lock is let go
    {
      std::lock_guard lock(m_lock);
      const auto it = m_resources.find(id);
      if (it == m_resources.end()) return false;
      released = std::move(it->second);
      m_resources.erase(it);
    }
    return true;
  }

  std::size_t size() const {
    std::lock_guard lock(m_lock);
    return m_resources.size();
  }

 private:
  mutable std::mutex m_lock;
  std::map<ResourceId, std::shared_ptr<Resource>> m_resources;
  ResourceId m_next = 1;
};

}  // namespace casement
