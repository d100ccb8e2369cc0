/*
 * Keeps the state of menus, trays and the runtime in public fields, so that a test can read what
 * shared code did and change it as a user would. FakeMenuPlatform makes the nodes and
 * FakeTrayPlatform the trays; both hand ownership to the caller and keep only enough to tell
 * whether the objects are still alive. Nothing is activated by itself: a test calls pick() on a
 * node or `event` on a tray.
 */
#pragma once

// Stand-ins for the desktop's menus and tray that remember what the shared code asked of
// them, and a runtime that records the scripts sent to pages and exit requests.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform/menu_platform.hpp"
#include "shell/platform/runtime.hpp"
#include "shell/core/services.hpp"

namespace casement::testing {

// Has no windows at all, so a command that looks one up gets null and has to report that.
class RecordingRuntime final : public Runtime {
 public:
  // Only notes the code, so the test carries on and can check it.
  void exit(int code) override { exit_code = code; }
  WindowHandle* window(std::string_view) override { return nullptr; }
  std::vector<WindowHandle*> windows() override { return {}; }
  std::vector<std::string> webview_labels() override { return {}; }
  // All web views share one list, which keeps the order of scripts between them; the label in
  // front tells them apart.
  void evaluate_script(std::string_view webview, const std::string& script) override {
    scripts.push_back(std::string(webview) + " " + script);
  }
  Services& services() override { return m_services; }

  std::vector<std::string> scripts;  // "<web view> <script>"
  // Stays empty until exit is called, which tells "never asked to exit" from an exit with code 0.
  std::optional<int> exit_code;

 private:
  Services m_services;
};

// `spec` is the live state and not just the starting one: setters write to it and getters read it.
// A test that changes `spec` directly therefore acts as a user toggling the item.
class FakeNode final : public NativeMenuNode {
 public:
  FakeNode(MenuNodeSpec spec, std::function<void()> activated)
      : spec(std::move(spec)), activated(std::move(activated)) {}

  std::string text() const override { return spec.text; }
  void set_text(const std::string& text) override { spec.text = text; }
  bool is_enabled() const override { return spec.enabled; }
  void set_enabled(bool enabled) override { spec.enabled = enabled; }
  void set_accelerator(const std::optional<Accelerator>& accelerator) override {
    spec.accelerator = accelerator;
  }
  bool is_checked() const override { return spec.checked; }
  void set_checked(bool checked) override { spec.checked = checked; }
  void set_icon(const std::optional<IconImage>& icon) override { spec.icon = icon; }
  // `position` may be at most the number of children. The cast holds as long as each child comes
  // from FakeMenuPlatform. One child may be inserted in several places.
  void insert(const std::shared_ptr<NativeMenuNode>& child, std::size_t position) override {
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(position),
                    std::static_pointer_cast<FakeNode>(child));
  }
  // Removes by position, not by node, because the same child can stand in the list more than once.
  // `position` must be below the number of children.
  void remove(std::size_t position) override {
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(position));
  }

  // What the user does: picks the item.
  void pick() const {
    // A node may be made without a callback, and calling an empty std::function throws.
    if (activated) activated();
  }

  MenuNodeSpec spec;
  std::function<void()> activated;
  std::vector<std::shared_ptr<FakeNode>> children;
};

class FakeMenuPlatform final : public MenuPlatform {
 public:
  std::shared_ptr<NativeMenuNode> create(MenuNodeSpec spec,
                                         std::function<void()> activated) override {
    auto node = std::make_shared<FakeNode>(std::move(spec), std::move(activated));
    // Noted through a weak pointer, so the list does not keep a node alive that the shared code
    // has let go.
    made.push_back(node);
    return node;
  }
  tl::expected<void, std::string> popup(const std::shared_ptr<NativeMenuNode>&, WindowHandle&,
                                        std::optional<PopupPosition>) override {
    return {};
  }
  tl::expected<void, std::string> set_window_menu(WindowHandle&,
                                                  const std::shared_ptr<NativeMenuNode>&) override {
    return {};
  }

  // Every node made, in order; weak, so tests can see which ones were let go.
  std::vector<std::weak_ptr<FakeNode>> made;

  // Null when no node was made yet and also when the latest one is already gone.
  std::shared_ptr<FakeNode> last() const { return made.empty() ? nullptr : made.back().lock(); }
};

class FakeTray final : public NativeTray {
 public:
  // `alive` belongs to the platform that makes the tray and is held by reference, so that platform
  // has to outlive it.
  FakeTray(TrayOptions options, std::function<void(const nlohmann::json&)> event, int& alive)
      : options(std::move(options)), event(std::move(event)), m_alive(alive) {
    ++m_alive;
  }
  ~FakeTray() override { --m_alive; }

  tl::expected<void, std::string> set_icon(const std::optional<IconImage>& icon) override {
    options.icon = icon;
    return {};
  }
  void set_menu(const std::shared_ptr<NativeMenuNode>& menu) override { options.menu = menu; }
  void set_tooltip(const std::optional<std::string>& tooltip) override {
    options.tooltip = tooltip;
  }
  void set_title(const std::optional<std::string>& title) override { options.title = title; }
  void set_visible(bool shown) override { visible = shown; }
  tl::expected<void, std::string> set_temp_dir_path(
      const std::optional<std::string>& path) override {
    // An empty path is how a test provokes a failure; the path set before then stays in place.
    if (path && path->empty()) return tl::make_unexpected(std::string("no such folder"));
    options.temp_dir_path = path;
    return {};
  }
  void set_icon_as_template(bool as_template) override { options.icon_as_template = as_template; }
  void set_show_menu_on_left_click(bool on_left) override { options.menu_on_left_click = on_left; }

  TrayOptions options;
  std::function<void(const nlohmann::json&)> event;
  bool visible = true;

 private:
  int& m_alive;
};

class FakeTrayPlatform final : public TrayPlatform {
 public:
  tl::expected<std::unique_ptr<NativeTray>, std::string> create(
      const TrayOptions& options, std::function<void(const nlohmann::json&)> event) override {
    // The text stays set, so each later call fails as well until the test clears it. A refused
    // call leaves `last` and `alive` unchanged.
    if (refuse) return tl::make_unexpected(*refuse);
    auto tray = std::make_unique<FakeTray>(options, std::move(event), alive);
    // Does not own the tray: the pointer dangles once the caller destroys it, which `alive`
    // dropping shows.
    last = tray.get();
    return tray;
  }

  std::optional<std::string> refuse;  // the next icons fail with this text
  FakeTray* last = nullptr;
  int alive = 0;
};

}  // namespace casement::testing
