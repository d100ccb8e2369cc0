/*
 * Releases a resource a page holds by its number. The `close` command reads `rid`, asks the shared
 * table to close it, and answers null, or an error text when the argument is bad or the id names
 * nothing.
 */
#include "shell/plugins/resources.hpp"

#include "shell/bridge/args.hpp"

namespace casement {
namespace {

class ResourcesPlugin final : public Plugin {
 public:
  explicit ResourcesPlugin(ResourceTable& resources) : m_resources(resources) {}

  std::string_view name() const override { return "resources"; }

  bool handle(const CommandCall& call) override {
    // False leaves the call unanswered; a `close`, even a failed one, is answered here.
    if (call.command != "close") return false;
    auto rid = arg_u32(call.payload, "close", "rid");
    if (!rid) {
      call.reject(rid.error());
    } else if (!m_resources.close(*rid)) {
      call.reject(resource_not_found(*rid));
    } else {
      call.resolve(nullptr);
    }
    return true;
  }

 private:
  ResourceTable& m_resources;
};

}  // namespace

std::string resource_not_found(ResourceId id) {
  return "resource id " + std::to_string(id) + " not found";
}

std::unique_ptr<Plugin> make_resources_plugin(ResourceTable& resources) {
  return std::make_unique<ResourcesPlugin>(resources);
}

}  // namespace casement
