// Menus and tray icons are not built for Windows yet. The nodes keep their state, so the menu
// plugin's resources behave; showing a menu or a tray icon is refused with a clear error
// rather than pretending to show something.
#include "shell/platform/menu_platform.hpp"

namespace casement {
namespace {

constexpr std::string_view not_built = "native menus and tray icons are not available on Windows yet";

class StateOnlyNode final : public NativeMenuNode {
 public:
  explicit StateOnlyNode(MenuNodeSpec spec) : m_spec(std::move(spec)) {}
  std::string text() const override { return m_spec.text; }
  void set_text(const std::string& text) override { m_spec.text = text; }
  bool is_enabled() const override { return m_spec.enabled; }
  void set_enabled(bool enabled) override { m_spec.enabled = enabled; }
  void set_accelerator(const std::optional<Accelerator>& accelerator) override {
    m_spec.accelerator = accelerator;
  }
  bool is_checked() const override { return m_spec.checked; }
  void set_checked(bool checked) override { m_spec.checked = checked; }
  void set_icon(const std::optional<IconImage>& icon) override { m_spec.icon = icon; }
  void insert(const std::shared_ptr<NativeMenuNode>&, std::size_t) override {}
  void remove(std::size_t) override {}

 private:
  MenuNodeSpec m_spec;
};

class UnbuiltMenus final : public MenuPlatform {
 public:
  std::shared_ptr<NativeMenuNode> create(MenuNodeSpec spec, std::function<void()>) override {
    return std::make_shared<StateOnlyNode>(std::move(spec));
  }
  tl::expected<void, std::string> popup(const std::shared_ptr<NativeMenuNode>&, WindowHandle&,
                                        std::optional<PopupPosition>) override {
    return tl::make_unexpected(std::string(not_built));
  }
  tl::expected<void, std::string> set_window_menu(WindowHandle&,
                                                  const std::shared_ptr<NativeMenuNode>&) override {
    return tl::make_unexpected(std::string(not_built));
  }
};

class UnbuiltTray final : public TrayPlatform {
 public:
  tl::expected<std::unique_ptr<NativeTray>, std::string> create(
      const TrayOptions&, std::function<void(const nlohmann::json&)>) override {
    return tl::make_unexpected(std::string(not_built));
  }
};

}  // namespace

MenuPlatform& menu_platform() {
  static UnbuiltMenus menus;
  return menus;
}

TrayPlatform& tray_platform() {
  static UnbuiltTray tray;
  return tray;
}

}  // namespace casement
