/*
 * Holds the settings of one window as plain data, with a default for each setting or an empty
 * optional where the choice is left open. The small types above the record give shape to settings
 * that need more than a number, flag or string. The record checks nothing, so conflicting values
 * can be stored together. A new setting needs a member and a key at the same position, and a
 * larger array size; raising the size without adding the key leaves a null pointer at the end of
 * the list.
 */
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/url.hpp"

namespace tessfold::config {

// A page address: an absolute external URL or a path inside the local origin.
struct ExternalUrl {
  Url url;
};
// The path is kept as plain text; unlike the Url above, it passes through no parser here.
struct AppPath {
  std::string path;
};
using WebAddress = std::variant<ExternalUrl, AppPath>;

// Both sides start at 0, so giving only one leaves the other without a margin.
struct PreventOverflowMargin {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using PreventOverflow = std::variant<bool, PreventOverflowMargin>;

// There is no enumerator for an undecided theme; the empty optional in WindowDefinition stands for
// that.
enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
// The value disabled is an explicit choice and differs from an unset optional, so the two must not
// be merged when the setting is read.
enum class BackgroundThrottling { disabled, suspend, throttle };
// The first name carries a suffix because default is a C++ keyword.
enum class ScrollBarStyle { default_style, fluent_overlay };

struct LogicalPoint {
  double x = 0;
  double y = 0;
};

// Alpha starts at 0 like the other channels, so a default Color is fully transparent black. Code
// that fills in only red, green and blue must also set alpha, to 255 for an opaque colour.
struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
};

// Effect names and the state are free text, and this type does not limit them to known values. An
// empty effects list can also be told apart from a window that has no WindowEffects at all.
struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
};

// The settings of one window, in their declared order. Optional settings keep an explicit
// unset state: the shell decides what unset means, never the record.
struct WindowDefinition {
  std::string label;                                   // label
  bool create = true;                                  // create
  // A default-constructed variant holds its first alternative, here an ExternalUrl with an empty
  // Url, so a local page has to be assigned explicitly as an AppPath.
  WebAddress url;                                      // url
  std::optional<std::string> user_agent;               // userAgent
  bool drag_drop_enabled = true;                       // dragDropEnabled
  bool center = false;                                 // center
  // Zero is a real coordinate, so only the empty optional can mean that no position was given. The
  // two axes are separate: x may be set while y is not, and a reader has to test both.
  std::optional<double> x;                             // x
  std::optional<double> y;                             // y
  double width = 800;                                  // width
  double height = 600;                                 // height
  // Each of the four limits can be absent on its own. Nothing here makes a minimum stay below its
  // maximum, or the default 800 by 600 lie between them.
  std::optional<double> min_width;                     // minWidth
  std::optional<double> min_height;                    // minHeight
  std::optional<double> max_width;                     // maxWidth
  std::optional<double> max_height;                    // maxHeight
  // Has three kinds of state: unset, a plain yes or no, or a margin. Testing the optional tells
  // only whether something was given; it is true even when the stored value is false.
  std::optional<PreventOverflow> prevent_overflow;     // preventOverflow
  bool resizable = true;                               // resizable
  bool maximizable = true;                             // maximizable
  bool minimizable = true;                             // minimizable
  bool closable = true;                                // closable
  std::string title;                                   // title
  bool fullscreen = false;                             // fullscreen
  bool focus = true;                                   // focus
  bool focusable = true;                               // focusable
  bool transparent = false;                            // transparent
  bool maximized = false;                              // maximized
  bool visible = true;                                 // visible
  bool decorations = true;                             // decorations
  // This flag and the next are independent members, so both can be true at once.
  bool always_on_bottom = false;                       // alwaysOnBottom
  bool always_on_top = false;                          // alwaysOnTop
  bool visible_on_all_workspaces = false;              // visibleOnAllWorkspaces
  bool content_protected = false;                      // contentProtected
  bool skip_taskbar = false;                           // skipTaskbar
  std::optional<std::string> window_classname;         // windowClassname
  std::optional<Theme> theme;                          // theme
  TitleBarStyle title_bar_style = TitleBarStyle::visible;  // titleBarStyle
  // One optional covers the whole point, so unlike x and y it cannot be half set.
  std::optional<LogicalPoint> traffic_light_position;  // trafficLightPosition
  bool hidden_title = false;                           // hiddenTitle
  bool accept_first_mouse = false;                     // acceptFirstMouse
  std::optional<std::string> tabbing_identifier;       // tabbingIdentifier
  std::optional<std::string> additional_browser_args;  // additionalBrowserArgs
  bool shadow = true;                                  // shadow
  std::optional<WindowEffects> window_effects;         // windowEffects
  bool incognito = false;                              // incognito
  std::optional<std::string> parent;                   // parent
  std::optional<Url> proxy_url;                        // proxyUrl
  bool zoom_hotkeys_enabled = false;                   // zoomHotkeysEnabled
  bool browser_extensions_enabled = false;             // browserExtensionsEnabled
  bool use_https_scheme = false;                       // useHttpsScheme
  // Test has_value() and the value separately: an optional holding false still converts to true.
  std::optional<bool> devtools;                        // devtools
  std::optional<Color> background_color;               // backgroundColor
  std::optional<BackgroundThrottling> background_throttling;  // backgroundThrottling
  bool javascript_disabled = false;                    // javascriptDisabled
  bool allow_link_preview = true;                      // allowLinkPreview
  bool disable_input_accessory_view = false;           // disableInputAccessoryView
  std::optional<std::filesystem::path> data_directory;  // dataDirectory
  // The array fixes the length at 16 bytes, so text or lists of another length must be refused
  // before they get here. Sixteen zero bytes are a set identifier, not an absent one.
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;  // dataStoreIdentifier
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::default_style;  // scrollBarStyle
};

// The configuration keys in declared order; the record above has one member per key.
inline constexpr std::array<const char*, 57> window_definition_keys = {
    "label", "create", "url", "userAgent", "dragDropEnabled", "center", "x", "y", "width",
    "height", "minWidth", "minHeight", "maxWidth", "maxHeight", "preventOverflow", "resizable",
    "maximizable", "minimizable", "closable", "title", "fullscreen", "focus", "focusable",
    "transparent", "maximized", "visible", "decorations", "alwaysOnBottom", "alwaysOnTop",
    "visibleOnAllWorkspaces", "contentProtected", "skipTaskbar", "windowClassname", "theme",
    "titleBarStyle", "trafficLightPosition", "hiddenTitle", "acceptFirstMouse",
    "tabbingIdentifier", "additionalBrowserArgs", "shadow", "windowEffects", "incognito",
    "parent", "proxyUrl", "zoomHotkeysEnabled", "browserExtensionsEnabled", "useHttpsScheme",
    "devtools", "backgroundColor", "backgroundThrottling", "javascriptDisabled",
    "allowLinkPreview", "disableInputAccessoryView", "dataDirectory", "dataStoreIdentifier",
    "scrollBarStyle"};

}  // namespace tessfold::config
