/*
 * Gives the program the vtables it needs to drive WebView2. Control starts at the environment
 * entry points: they deliver an environment to a completion handler, the environment creates a
 * controller bound to a window, and the controller hands out the web view, from which settings,
 * scripts and events are reached. Handler and options interfaces are implemented on the program's
 * side and called by the runtime; the other declared ones are called in the opposite direction. An
 * interface has to be a complete type before it can serve as another's base, which fixes the order
 * of the settings chain.
 */
#pragma once

// The WebView2 COM interfaces this program talks to, declared by the project from the
// interface facts it keeps (ids, bases and method order as in SDK 1.0.3351.48; identical in
// 1.0.1343.22). Only what the engine uses is declared; every other interface that appears in a
// signature stays an opaque type, since the program never calls through it.
//
// Each interface lists its own methods once, in vtable order. The same list declares the
// class and counts its methods, so the build stops when a declaration gains or loses a slot
// against the table, or when its first own slot does not follow its base's last.

#include <windows.h>
#include <objidl.h>
#include <oaidl.h>
#include <eventtoken.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace casement::win32::webview2 {

// An interface id from its registry text form ("4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d"),
// at compile time. Text of another shape stops the build.
consteval GUID iid_from_text(std::string_view text) {
  // The length is tested first, so the four indexed reads stay within the text. In a consteval
  // function a throw that is reached is not a constant expression, which makes it a compile error
  // rather than an exception at run time.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
      text[23] != '-') {
    throw "an interface id has the form xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  }
  // A length of 36 with four fixed dashes leaves at most 32 digits, two to a byte, so `count`
  // cannot run past these 16 bytes.
  std::uint8_t bytes[16]{};
  std::size_t count = 0;
  // Holds the first digit of a pair until its partner arrives; -1 means that none is waiting.
  // Dashes are skipped before this state is touched.
  int high = -1;
  for (const char c : text) {
    if (c == '-') continue;
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) throw "an interface id holds hexadecimal digits only";
    if (high < 0) {
      high = digit;
    } else {
      // For the text "4e" the first pass stores high = 4; the second has digit = 14 and writes 4 *
      // 16 + 14 = 78, which is 0x4E. Resetting `high` afterwards starts the next pair.
      bytes[count++] = static_cast<std::uint8_t>(high * 16 + digit);
      high = -1;
    }
  }
  GUID id{};
  // The first three groups of the text are numbers with the most significant digit first, while a
  // GUID stores them as integers in native byte order. Shifting builds the right value whatever
  // that order is: "4e8a3389" becomes 0x4E8A3389. The cast comes before the shift because a byte
  // is promoted to int, and one of 0x80 or more moved up by 24 bits would not fit there.
  id.Data1 = (static_cast<unsigned long>(bytes[0]) << 24) |
             (static_cast<unsigned long>(bytes[1]) << 16) |
             (static_cast<unsigned long>(bytes[2]) << 8) | bytes[3];
  // The bytes 0xC9 and 0xD8 of "c9d8" join to 0xC9D8. An int is wide enough for this shift, so the
  // cast is needed just to narrow the result.
  id.Data2 = static_cast<unsigned short>((bytes[4] << 8) | bytes[5]);
  id.Data3 = static_cast<unsigned short>((bytes[6] << 8) | bytes[7]);
  // The last two groups are a plain byte array in a GUID, so they are copied in text order without
  // regrouping, and the dash between them leaves no trace.
  for (std::size_t i = 0; i < 8; ++i) id.Data4[i] = bytes[8 + i];
  return id;
}

// IUnknown owns slots 0 to 2; an interface's own methods follow its base's.
template <typename Interface>
constexpr std::size_t slot_end = Interface::slot_end;
// IUnknown comes from the system headers and has no `slot_end` member for the primary template to
// read, so its value is given here. The number is one past the last slot: QueryInterface, AddRef
// and Release take 0, 1 and 2, and the first method of an interface derived from it lands in slot
// 3.
template <>
inline constexpr std::size_t slot_end<IUnknown> = 3;

// `params` arrives in its own parentheses, which keep its commas from splitting the macro argument
// and let it stand behind the name as the parameter list. The order of these pure virtual
// functions decides their vtable slots. Swapping two entries of a list leaves the count unchanged,
// so the order has to be compared with the table by hand.
#define CASEMENT_WV2_DECLARE(name, params) virtual HRESULT STDMETHODCALLTYPE name params = 0;
// The entries follow a literal 0 in the assertion, so a list of three methods becomes 0 +1 +1 +1 =
// 3. The name and the parameters are dropped, which means that this pass does not check them.
#define CASEMENT_WV2_COUNT(name, params) +1

// Declares `name` with base `base`, id `id` and own slots `first` to `last` of the facts
// table, its methods taken from `name##_METHODS`.
#define CASEMENT_WV2_INTERFACE(name, base, id, first, last)                                  \
  struct name : base {                                                                     \
    static constexpr GUID iid = iid_from_text(id);                                         \
    static constexpr std::size_t slot_end = (last) + 1;                                    \
    name##_METHODS(CASEMENT_WV2_DECLARE)                                                   \
  };                                                                                       \
  static_assert((first) == casement::win32::webview2::slot_end<base>,                      \
                #name ": its first own slot must follow the base's last");                 \
  static_assert((first) + (0 name##_METHODS(CASEMENT_WV2_COUNT)) == (last) + 1,            \
                #name ": the declared methods do not fill the table's slots")

// Enums (all 32-bit in the ABI).
enum COREWEBVIEW2_MOVE_FOCUS_REASON : std::int32_t {
  // These are the argument of the controller's MoveFocus: NEXT and PREVIOUS enter the page as
  // tabbing forwards or backwards would, PROGRAMMATIC is for focus set by code. The numbers cross
  // the binary interface and have to stay as they are.
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};
// Needed to spell the signature of CapturePreview, which has to be declared so that the methods
// after it keep their slots.
enum COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT : std::int32_t {
  COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG = 0,
  COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_JPEG = 1,
};
// Names just the value that matches requests of every kind. Because the underlying type is fixed,
// a variable of this enum can also hold other numbers, which the runtime may report through
// get_ResourceContext; code that branches on it needs a path for values without a name.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : std::int32_t {
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
};
// Reported by get_WebErrorStatus when a navigation completes. Zero is UNKNOWN and not success, so
// whether the navigation worked has to be read from get_IsSuccess.
enum COREWEBVIEW2_WEB_ERROR_STATUS : std::int32_t {
  COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN = 0,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT = 1,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED = 2,
  COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS = 3,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED = 4,
  COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID = 5,
  COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE = 6,
  COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT = 7,
  COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE = 8,
  COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED = 9,
  COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET = 10,
  COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED = 11,
  COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT = 12,
  COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED = 13,
  COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED = 14,
  COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED = 15,
  COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR = 16,
  COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED = 17,
  COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED = 18,
};
// Reported by get_ProcessFailedKind. The kinds call for different reactions: once the browser
// process has exited, the web view is lost and has to be created again, whereas after the exit of
// a render process the existing one can be reloaded.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : std::int32_t {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
  COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
  COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 7,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 8,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 9,
};

// Interfaces that appear in signatures but are never called or implemented here.
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
struct ICoreWebView2ZoomFactorChangedEventHandler;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
struct ICoreWebView2WindowCloseRequestedEventHandler;

// Interfaces used in signatures of those declared below, in the table's order.
struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2HttpResponseHeaders;
struct ICoreWebView2Environment;
struct ICoreWebView2Controller;
// The web view's add_ methods take handlers whose Invoke takes the web view again, so no order of
// full definitions could satisfy both sides. A pointer to an incomplete type is enough for a
// parameter.
struct ICoreWebView2;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2HttpHeadersCollectionIterator;
struct ICoreWebView2Deferral;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;

// Environment creation

#define ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler_METHODS(M) \
  M(Invoke, (HRESULT errorCode, ICoreWebView2Environment* result))
// Creation is asynchronous and ends in this Invoke; errorCode has to be checked before result is
// used. The smallest case of the slot check: IUnknown's slot_end is 3, which equals `first`, and 3
// + 1 method equals `last` + 1 = 4. The semicolon after the macro call closes its final
// static_assert.
CASEMENT_WV2_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, IUnknown,
                       "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d", 3, 3);

// CreateCoreWebView2Controller returns before the controller exists, and the handler receives it
// later. CreateWebResourceResponse builds the object that put_Response of the request's event args
// accepts; its headers travel as one string with a line for each header.
#define ICoreWebView2Environment_METHODS(M)                                                  \
  M(CreateCoreWebView2Controller,                                                            \
    (HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler)) \
  M(CreateWebResourceResponse, (IStream * content, int statusCode, LPCWSTR reasonPhrase,    \
                                LPCWSTR headers, ICoreWebView2WebResourceResponse** response)) \
  M(get_BrowserVersionString, (LPWSTR * versionInfo))                                        \
  M(add_NewBrowserVersionAvailable,                                                          \
    (ICoreWebView2NewBrowserVersionAvailableEventHandler * eventHandler,                     \
     EventRegistrationToken * token))                                                        \
  M(remove_NewBrowserVersionAvailable, (EventRegistrationToken token))
// Five methods from slot 3 end at slot 7, as 3 + 5 = 7 + 1.
CASEMENT_WV2_INTERFACE(ICoreWebView2Environment, IUnknown, "b96d755e-0319-4e92-a296-23436f46a1fc",
                       3, 7);

// The direction is reversed here: the runtime calls the getters on an object supplied by the
// program. Strings handed out through LPWSTR* are freed by the receiver, so an implementation has
// to allocate them with CoTaskMemAlloc; returning a pointer to a literal or to a member's buffer
// would corrupt the heap.
#define ICoreWebView2EnvironmentOptions_METHODS(M)           \
  M(get_AdditionalBrowserArguments, (LPWSTR * value))        \
  M(put_AdditionalBrowserArguments, (LPCWSTR value))         \
  M(get_Language, (LPWSTR * value))                          \
  M(put_Language, (LPCWSTR value))                           \
  M(get_TargetCompatibleBrowserVersion, (LPWSTR * value))    \
  M(put_TargetCompatibleBrowserVersion, (LPCWSTR value))     \
  M(get_AllowSingleSignOnUsingOSPrimaryAccount, (BOOL * allow)) \
  M(put_AllowSingleSignOnUsingOSPrimaryAccount, (BOOL allow))
// Four properties with a getter and a setter give eight entries, so slots 3 to 10 are filled: 3 +
// 8 = 10 + 1.
CASEMENT_WV2_INTERFACE(ICoreWebView2EnvironmentOptions, IUnknown,
                       "2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5", 3, 10);

// The second asynchronous step of start-up. The controller passed in is borrowed for the duration
// of the call, so code that keeps it has to take a reference of its own, or it is released once
// Invoke returns.
#define ICoreWebView2CreateCoreWebView2ControllerCompletedHandler_METHODS(M) \
  M(Invoke, (HRESULT errorCode, ICoreWebView2Controller* result))
CASEMENT_WV2_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, IUnknown,
                       "6c4819f3-c9b7-4260-8127-c9f5bde7f68c", 3, 3);

// Controller

#define ICoreWebView2Controller_METHODS(M)                                                   \
  M(get_IsVisible, (BOOL * isVisible))                                                       \
  M(put_IsVisible, (BOOL isVisible))                                                         \
  M(get_Bounds, (RECT * bounds))                                                             \
  M(put_Bounds, (RECT bounds))                                                               \
  M(get_ZoomFactor, (double* zoomFactor))                                                    \
  M(put_ZoomFactor, (double zoomFactor))                                                     \
  M(add_ZoomFactorChanged,                                                                   \
    (ICoreWebView2ZoomFactorChangedEventHandler * eventHandler, EventRegistrationToken* token)) \
  M(remove_ZoomFactorChanged, (EventRegistrationToken token))                                \
  M(SetBoundsAndZoomFactor, (RECT bounds, double zoomFactor))                                \
  M(MoveFocus, (COREWEBVIEW2_MOVE_FOCUS_REASON reason))                                      \
  M(add_MoveFocusRequested,                                                                  \
    (ICoreWebView2MoveFocusRequestedEventHandler * eventHandler, EventRegistrationToken* token)) \
  M(remove_MoveFocusRequested, (EventRegistrationToken token))                               \
  M(add_GotFocus,                                                                            \
    (ICoreWebView2FocusChangedEventHandler * eventHandler, EventRegistrationToken* token))   \
  M(remove_GotFocus, (EventRegistrationToken token))                                         \
  M(add_LostFocus,                                                                           \
    (ICoreWebView2FocusChangedEventHandler * eventHandler, EventRegistrationToken* token))   \
  M(remove_LostFocus, (EventRegistrationToken token))                                        \
  M(add_AcceleratorKeyPressed,                                                               \
    (ICoreWebView2AcceleratorKeyPressedEventHandler * eventHandler,                          \
     EventRegistrationToken * token))                                                        \
  M(remove_AcceleratorKeyPressed, (EventRegistrationToken token))                            \
  M(get_ParentWindow, (HWND * parentWindow))                                                 \
  M(put_ParentWindow, (HWND parentWindow))                                                   \
  M(NotifyParentWindowPositionChanged, ())                                                   \
  M(Close, ())                                                                               \
  M(get_CoreWebView2, (ICoreWebView2 * *coreWebView2))
// The controller is the window side of a web view: position, visibility, focus and lifetime, with
// Close ending the view. Bounds are relative to the client area of the parent window, so the host
// has to set them again when that window is resized. The 23 methods give 3 + 23 = 25 + 1.
// get_CoreWebView2 sits in the last slot, 25, so an entry lost anywhere before it would direct
// that call to another function; the count stops the build first.
CASEMENT_WV2_INTERFACE(ICoreWebView2Controller, IUnknown, "4d00c0d1-9434-4eb6-8078-8697a560334f",
                       3, 25);

// Web view

#define ICoreWebView2_METHODS(M)                                                             \
  M(get_Settings, (ICoreWebView2Settings * *settings))                                       \
  M(get_Source, (LPWSTR * uri))                                                              \
  M(Navigate, (LPCWSTR uri))                                                                 \
  M(NavigateToString, (LPCWSTR htmlContent))                                                 \
  M(add_NavigationStarting, (ICoreWebView2NavigationStartingEventHandler * eventHandler,     \
                             EventRegistrationToken * token))                                \
  M(remove_NavigationStarting, (EventRegistrationToken token))                               \
  M(add_ContentLoading, (ICoreWebView2ContentLoadingEventHandler * eventHandler,             \
                         EventRegistrationToken * token))                                    \
  M(remove_ContentLoading, (EventRegistrationToken token))                                   \
  M(add_SourceChanged, (ICoreWebView2SourceChangedEventHandler * eventHandler,               \
                        EventRegistrationToken * token))                                     \
  M(remove_SourceChanged, (EventRegistrationToken token))                                    \
  M(add_HistoryChanged, (ICoreWebView2HistoryChangedEventHandler * eventHandler,             \
                         EventRegistrationToken * token))                                    \
  M(remove_HistoryChanged, (EventRegistrationToken token))                                   \
  M(add_NavigationCompleted, (ICoreWebView2NavigationCompletedEventHandler * eventHandler,   \
                              EventRegistrationToken * token))                               \
  M(remove_NavigationCompleted, (EventRegistrationToken token))                              \
  M(add_FrameNavigationStarting, (ICoreWebView2NavigationStartingEventHandler * eventHandler, \
                                  EventRegistrationToken * token))                           \
  M(remove_FrameNavigationStarting, (EventRegistrationToken token))                          \
  M(add_FrameNavigationCompleted,                                                            \
    (ICoreWebView2NavigationCompletedEventHandler * eventHandler,                            \
     EventRegistrationToken * token))                                                        \
  M(remove_FrameNavigationCompleted, (EventRegistrationToken token))                         \
  M(add_ScriptDialogOpening, (ICoreWebView2ScriptDialogOpeningEventHandler * eventHandler,   \
                              EventRegistrationToken * token))                               \
  M(remove_ScriptDialogOpening, (EventRegistrationToken token))                              \
  M(add_PermissionRequested, (ICoreWebView2PermissionRequestedEventHandler * eventHandler,   \
                              EventRegistrationToken * token))                               \
  M(remove_PermissionRequested, (EventRegistrationToken token))                              \
  M(add_ProcessFailed, (ICoreWebView2ProcessFailedEventHandler * eventHandler,               \
                        EventRegistrationToken * token))                                     \
  M(remove_ProcessFailed, (EventRegistrationToken token))                                    \
  M(AddScriptToExecuteOnDocumentCreated,                                                     \
    (LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler)) \
  M(RemoveScriptToExecuteOnDocumentCreated, (LPCWSTR id))                                    \
  M(ExecuteScript, (LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler)) \
  M(CapturePreview, (COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat,                  \
                     IStream * imageStream, ICoreWebView2CapturePreviewCompletedHandler* handler)) \
  M(Reload, ())                                                                              \
  M(PostWebMessageAsJson, (LPCWSTR webMessageAsJson))                                        \
  M(PostWebMessageAsString, (LPCWSTR webMessageAsString))                                    \
  M(add_WebMessageReceived, (ICoreWebView2WebMessageReceivedEventHandler * handler,          \
                             EventRegistrationToken * token))                                \
  M(remove_WebMessageReceived, (EventRegistrationToken token))                               \
  M(CallDevToolsProtocolMethod,                                                              \
    (LPCWSTR methodName, LPCWSTR parametersAsJson,                                           \
     ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler))                      \
  M(get_BrowserProcessId, (UINT32 * value))                                                  \
  M(get_CanGoBack, (BOOL * canGoBack))                                                       \
  M(get_CanGoForward, (BOOL * canGoForward))                                                 \
  M(GoBack, ())                                                                              \
  M(GoForward, ())                                                                           \
  M(GetDevToolsProtocolEventReceiver,                                                        \
    (LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver** receiver))              \
  M(Stop, ())                                                                                \
  M(add_NewWindowRequested, (ICoreWebView2NewWindowRequestedEventHandler * eventHandler,     \
                             EventRegistrationToken * token))                                \
  M(remove_NewWindowRequested, (EventRegistrationToken token))                               \
  M(add_DocumentTitleChanged, (ICoreWebView2DocumentTitleChangedEventHandler * eventHandler, \
                               EventRegistrationToken * token))                              \
  M(remove_DocumentTitleChanged, (EventRegistrationToken token))                             \
  M(get_DocumentTitle, (LPWSTR * title))                                                     \
  M(AddHostObjectToScript, (LPCWSTR name, VARIANT* object))                                  \
  M(RemoveHostObjectFromScript, (LPCWSTR name))                                              \
  M(OpenDevToolsWindow, ())                                                                  \
  M(add_ContainsFullScreenElementChanged,                                                    \
    (ICoreWebView2ContainsFullScreenElementChangedEventHandler * eventHandler,               \
     EventRegistrationToken * token))                                                        \
  M(remove_ContainsFullScreenElementChanged, (EventRegistrationToken token))                 \
  M(get_ContainsFullScreenElement, (BOOL * containsFullScreenElement))                       \
  M(add_WebResourceRequested, (ICoreWebView2WebResourceRequestedEventHandler * eventHandler, \
                               EventRegistrationToken * token))                              \
  M(remove_WebResourceRequested, (EventRegistrationToken token))                             \
  M(AddWebResourceRequestedFilter,                                                           \
    (LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext))                        \
  M(RemoveWebResourceRequestedFilter,                                                        \
    (LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext))                        \
  M(add_WindowCloseRequested, (ICoreWebView2WindowCloseRequestedEventHandler * eventHandler, \
                               EventRegistrationToken * token))                              \
  M(remove_WindowCloseRequested, (EventRegistrationToken token))
// An add_ method writes a token that the matching remove_ method needs, so a handler that is to be
// removed later has to have its token kept. WebResourceRequested stays silent until
// AddWebResourceRequestedFilter has registered a matching URI pattern. Scripts added for document
// creation affect documents created afterwards, not the one already shown, so they belong before
// the first Navigate. The 58 methods give 3 + 58 = 60 + 1; methods the program has no use for
// still need their entries to hold the slots of those behind them.
CASEMENT_WV2_INTERFACE(ICoreWebView2, IUnknown, "76eceacb-0462-4d94-ac83-423a6793775e", 3, 60);

// Settings

#define ICoreWebView2Settings_METHODS(M)                                 \
  M(get_IsScriptEnabled, (BOOL * isScriptEnabled))                       \
  M(put_IsScriptEnabled, (BOOL isScriptEnabled))                         \
  M(get_IsWebMessageEnabled, (BOOL * isWebMessageEnabled))               \
  M(put_IsWebMessageEnabled, (BOOL isWebMessageEnabled))                 \
  M(get_AreDefaultScriptDialogsEnabled, (BOOL * enabled))                \
  M(put_AreDefaultScriptDialogsEnabled, (BOOL enabled))                  \
  M(get_IsStatusBarEnabled, (BOOL * isStatusBarEnabled))                 \
  M(put_IsStatusBarEnabled, (BOOL isStatusBarEnabled))                   \
  M(get_AreDevToolsEnabled, (BOOL * areDevToolsEnabled))                 \
  M(put_AreDevToolsEnabled, (BOOL areDevToolsEnabled))                   \
  M(get_AreDefaultContextMenusEnabled, (BOOL * enabled))                 \
  M(put_AreDefaultContextMenusEnabled, (BOOL enabled))                   \
  M(get_AreHostObjectsAllowed, (BOOL * allowed))                         \
  M(put_AreHostObjectsAllowed, (BOOL allowed))                           \
  M(get_IsZoomControlEnabled, (BOOL * enabled))                          \
  M(put_IsZoomControlEnabled, (BOOL enabled))                            \
  M(get_IsBuiltInErrorPageEnabled, (BOOL * enabled))                     \
  M(put_IsBuiltInErrorPageEnabled, (BOOL enabled))
// The object comes from get_Settings of the web view and belongs to that view. Switches such as
// scripting take effect with the next navigation, so they have to be set before the first page is
// loaded. Nine properties make 18 entries: 3 + 18 = 20 + 1.
CASEMENT_WV2_INTERFACE(ICoreWebView2Settings, IUnknown, "e562e4f0-d7fa-43ac-8d71-c05150499f00", 3,
                       20);

// Later settings come as new interfaces, since a published one cannot grow. The pointer from
// get_Settings has to be asked for this one with QueryInterface and its iid; a cast would compile,
// but on a runtime without the interface it would call past the end of the vtable. Such a runtime
// answers E_NOINTERFACE.
#define ICoreWebView2Settings2_METHODS(M) \
  M(get_UserAgent, (LPWSTR * value))      \
  M(put_UserAgent, (LPCWSTR value))
// The base ends with slot 20 and has slot_end 21, which has to equal `first`. Two methods then
// move the end to 23, where the next interface of the chain begins.
CASEMENT_WV2_INTERFACE(ICoreWebView2Settings2, ICoreWebView2Settings,
                       "ee9a0f68-f46c-4e32-ac23-ef8cac224d2a", 21, 22);

#define ICoreWebView2Settings3_METHODS(M)              \
  M(get_AreBrowserAcceleratorKeysEnabled, (BOOL * value)) \
  M(put_AreBrowserAcceleratorKeysEnabled, (BOOL value))
// The base has to be the direct predecessor. Deriving from ICoreWebView2Settings instead would
// compare 23 with a slot_end of 21 and stop the build.
CASEMENT_WV2_INTERFACE(ICoreWebView2Settings3, ICoreWebView2Settings2,
                       "fdb5ab74-af33-4854-84f0-0a631deb5eba", 23, 24);

// Declared only as the base of the pinch-zoom switch.
#define ICoreWebView2Settings4_METHODS(M)        \
  M(get_IsPasswordAutosaveEnabled, (BOOL * value)) \
  M(put_IsPasswordAutosaveEnabled, (BOOL value))   \
  M(get_IsGeneralAutofillEnabled, (BOOL * value))  \
  M(put_IsGeneralAutofillEnabled, (BOOL value))
// Its four methods move the next free slot from 25 to 29. Without this link the two methods of the
// next interface would land on the password autosave entries.
CASEMENT_WV2_INTERFACE(ICoreWebView2Settings4, ICoreWebView2Settings3,
                       "cb56846c-4168-4d53-b04f-03b6d6796ff2", 25, 28);

// The end of the chain: a pointer of this type also reaches the methods of the four settings
// interfaces below it. A runtime that lacks this interface may still offer an earlier one, so a
// failed query here says nothing about the others.
#define ICoreWebView2Settings5_METHODS(M) \
  M(get_IsPinchZoomEnabled, (BOOL * value)) \
  M(put_IsPinchZoomEnabled, (BOOL value))
// The slots add up along the chain: 3 from IUnknown, then 18, 2, 2, 4 and 2 methods make 31, which
// is `last` + 1.
CASEMENT_WV2_INTERFACE(ICoreWebView2Settings5, ICoreWebView2Settings4,
                       "183e7052-1d03-43a0-ab99-98e043b66b39", 29, 30);

// Web resources

#define ICoreWebView2WebResourceRequestedEventHandler_METHODS(M) \
  M(Invoke, (ICoreWebView2 * sender, ICoreWebView2WebResourceRequestedEventArgs* args))
// The runtime calls Invoke for a request that matches a registered filter. Both pointers are
// borrowed for the call, so a handler that answers later has to hold its own reference to args as
// well as a deferral.
CASEMENT_WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventHandler, IUnknown,
                       "ab00b74c-15f1-4646-80e8-e76341d25d71", 3, 3);

// A handler that sets no response lets the request continue as usual; put_Response answers it in
// place of the network. To answer after Invoke has returned, take a deferral inside the handler,
// set the response later and then call Complete on the deferral.
#define ICoreWebView2WebResourceRequestedEventArgs_METHODS(M)         \
  M(get_Request, (ICoreWebView2WebResourceRequest * *request))        \
  M(get_Response, (ICoreWebView2WebResourceResponse * *response))     \
  M(put_Response, (ICoreWebView2WebResourceResponse * response))      \
  M(GetDeferral, (ICoreWebView2Deferral * *deferral))                 \
  M(get_ResourceContext, (COREWEBVIEW2_WEB_RESOURCE_CONTEXT * context))
// Five methods fill slots 3 to 7. The double-pointer results carry a reference that the caller has
// to release.
CASEMENT_WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs, IUnknown,
                       "453e667f-12c7-49d4-be6d-ddbe7956f57a", 3, 7);

// Strings returned through LPWSTR* belong to the caller and are freed with CoTaskMemFree.
// get_Content can succeed with a null stream when the request has no body, so the pointer needs a
// test of its own besides the HRESULT.
#define ICoreWebView2WebResourceRequest_METHODS(M)              \
  M(get_Uri, (LPWSTR * uri))                                    \
  M(put_Uri, (LPCWSTR uri))                                     \
  M(get_Method, (LPWSTR * method))                              \
  M(put_Method, (LPCWSTR method))                               \
  M(get_Content, (IStream * *content))                          \
  M(put_Content, (IStream * content))                           \
  M(get_Headers, (ICoreWebView2HttpRequestHeaders * *headers))
// Three properties with two entries each, plus the read-only headers, make seven: 3 + 7 = 9 + 1.
CASEMENT_WV2_INTERFACE(ICoreWebView2WebResourceRequest, IUnknown,
                       "97055cd4-512c-4264-8b5f-e3f446cea6a5", 3, 9);

// Objects of this type come from CreateWebResourceResponse of the environment. The content stream
// is read after put_Response has returned, so its data has to stay valid beyond the handler; a
// stream that owns its bytes meets this.
#define ICoreWebView2WebResourceResponse_METHODS(M)                 \
  M(get_Content, (IStream * *content))                              \
  M(put_Content, (IStream * content))                               \
  M(get_Headers, (ICoreWebView2HttpResponseHeaders * *headers))     \
  M(get_StatusCode, (int* statusCode))                              \
  M(put_StatusCode, (int statusCode))                               \
  M(get_ReasonPhrase, (LPWSTR * reasonPhrase))                      \
  M(put_ReasonPhrase, (LPCWSTR reasonPhrase))
// The headers have a getter and no setter, so there are seven entries and not eight: 3 + 7 = 9 +
// 1. Headers are changed through the object that get_Headers returns.
CASEMENT_WV2_INTERFACE(ICoreWebView2WebResourceResponse, IUnknown,
                       "aafcc94f-fa27-48fd-97df-830ef75aaec9", 3, 9);

// GetHeader fails when the name is absent, so Contains or the HRESULT has to decide before the
// string is used. GetHeaders gives an iterator over the entries of one name, GetIterator one over
// the whole collection.
#define ICoreWebView2HttpRequestHeaders_METHODS(M)                                         \
  M(GetHeader, (LPCWSTR name, LPWSTR* value))                                              \
  M(GetHeaders, (LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value))        \
  M(Contains, (LPCWSTR name, BOOL* value))                                                 \
  M(SetHeader, (LPCWSTR name, LPCWSTR value))                                              \
  M(RemoveHeader, (LPCWSTR name))                                                          \
  M(GetIterator, (ICoreWebView2HttpHeadersCollectionIterator * *value))
// Six methods fill slots 3 to 8. The response's headers are a separate interface with another
// method order, so the two cannot stand in for each other.
CASEMENT_WV2_INTERFACE(ICoreWebView2HttpRequestHeaders, IUnknown,
                       "e86cac0e-5523-465c-b536-8fb9fc8c8c60", 3, 8);

// A new iterator already stands on the first header, if there is one. The loop therefore tests
// get_HasCurrentHeader, reads with GetCurrentHeader and then calls MoveNext; advancing first would
// skip an entry. Both strings of a header are the caller's to free.
#define ICoreWebView2HttpHeadersCollectionIterator_METHODS(M) \
  M(GetCurrentHeader, (LPWSTR * name, LPWSTR* value))          \
  M(get_HasCurrentHeader, (BOOL * hasCurrent))                 \
  M(MoveNext, (BOOL * hasNext))
// Three methods fill slots 3 to 5, as 3 + 3 = 5 + 1.
CASEMENT_WV2_INTERFACE(ICoreWebView2HttpHeadersCollectionIterator, IUnknown,
                       "0702fc30-f43b-47bb-ab52-a42cb552ad9f", 3, 5);

// Complete has to be called on each path that took a deferral, failures included, since the
// request stays pending until then. Releasing the pointer does not state that intent.
#define ICoreWebView2Deferral_METHODS(M) M(Complete, ())
CASEMENT_WV2_INTERFACE(ICoreWebView2Deferral, IUnknown, "c10e7f7b-b585-46f0-a623-8befbf3e4ee0", 3,
                       3);

// Messages and navigation

#define ICoreWebView2WebMessageReceivedEventHandler_METHODS(M) \
  M(Invoke, (ICoreWebView2 * sender, ICoreWebView2WebMessageReceivedEventArgs* args))
// Receives what the page sends with window.chrome.webview.postMessage. It fires while
// get_IsWebMessageEnabled reports true, so that setting and this handler have to agree.
CASEMENT_WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler, IUnknown,
                       "57213f19-00e6-49fa-8e07-898ea01ecbd2", 3, 3);

// TryGetWebMessageAsString fails when the page posted something other than a string, while the
// JSON getter covers both cases: the string hi arrives there with its quotes. get_Source gives the
// URI of the document that sent the message, which is what a check of the sender has to use.
#define ICoreWebView2WebMessageReceivedEventArgs_METHODS(M) \
  M(get_Source, (LPWSTR * value))                            \
  M(get_WebMessageAsJson, (LPWSTR * value))                  \
  M(TryGetWebMessageAsString, (LPWSTR * value))
// Three getters and no setter fill slots 3 to 5; the strings they return are the caller's to free.
CASEMENT_WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs, IUnknown,
                       "0f99a40c-e962-4207-9e92-e3d542eff849", 3, 5);

#define ICoreWebView2NavigationStartingEventHandler_METHODS(M) \
  M(Invoke, (ICoreWebView2 * sender, ICoreWebView2NavigationStartingEventArgs* args))
// One handler type serves both add_NavigationStarting and add_FrameNavigationStarting. The args do
// not tell the two apart, so code that treats frames differently needs separate handler objects.
CASEMENT_WV2_INTERFACE(ICoreWebView2NavigationStartingEventHandler, IUnknown,
                       "9adbe429-f36d-432b-9ddc-f8881fbd76e3", 3, 3);

// The decision falls inside Invoke: put_Cancel with TRUE stops the navigation, and doing nothing
// lets it run. A redirect raises the event again with get_IsRedirected set and the same navigation
// id, so a rule about allowed addresses is applied to the new target as well.
#define ICoreWebView2NavigationStartingEventArgs_METHODS(M)                   \
  M(get_Uri, (LPWSTR * uri))                                                  \
  M(get_IsUserInitiated, (BOOL * isUserInitiated))                            \
  M(get_IsRedirected, (BOOL * isRedirected))                                  \
  M(get_RequestHeaders, (ICoreWebView2HttpRequestHeaders * *requestHeaders))  \
  M(get_Cancel, (BOOL * cancel))                                              \
  M(put_Cancel, (BOOL cancel))                                                \
  M(get_NavigationId, (UINT64 * navigationId))
// Seven methods fill slots 3 to 9. Cancel is the one property here with a setter, because the rest
// describes a navigation already decided on.
CASEMENT_WV2_INTERFACE(ICoreWebView2NavigationStartingEventArgs, IUnknown,
                       "5b495469-e119-438a-9b18-7604f25f2e49", 3, 9);

#define ICoreWebView2NavigationCompletedEventHandler_METHODS(M) \
  M(Invoke, (ICoreWebView2 * sender, ICoreWebView2NavigationCompletedEventArgs* args))
// Shared by the main document and frames in the same way as the starting handler, through
// add_NavigationCompleted and add_FrameNavigationCompleted.
CASEMENT_WV2_INTERFACE(ICoreWebView2NavigationCompletedEventHandler, IUnknown,
                       "d33a35bf-1c49-4f98-93ab-006e0533fe1c", 3, 3);

// The navigation id equals the one seen in the starting event, which lets a handler ignore the end
// of a navigation that a newer one has replaced. A cancelled navigation also completes, with
// get_IsSuccess false.
#define ICoreWebView2NavigationCompletedEventArgs_METHODS(M)             \
  M(get_IsSuccess, (BOOL * isSuccess))                                   \
  M(get_WebErrorStatus, (COREWEBVIEW2_WEB_ERROR_STATUS * webErrorStatus)) \
  M(get_NavigationId, (UINT64 * navigationId))
// Three getters fill slots 3 to 5.
CASEMENT_WV2_INTERFACE(ICoreWebView2NavigationCompletedEventArgs, IUnknown,
                       "30d68b7d-20d9-4752-a9ca-ec8448fbb5c1", 3, 5);

#define ICoreWebView2DocumentTitleChangedEventHandler_METHODS(M) \
  M(Invoke, (ICoreWebView2 * sender, IUnknown* args))
// The args carry no data, hence the plain IUnknown. A handler reads the new title from the sender
// with get_DocumentTitle, and frees that string.
CASEMENT_WV2_INTERFACE(ICoreWebView2DocumentTitleChangedEventHandler, IUnknown,
                       "f5f2b923-953e-4042-9f95-f3a118e1afd4", 3, 3);

#define ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler_METHODS(M) \
  M(Invoke, (HRESULT errorCode, LPCWSTR result))
// On success, result is the id that RemoveScriptToExecuteOnDocumentCreated expects. It is valid
// during the call, so a script that is to be removed later needs the id copied here.
CASEMENT_WV2_INTERFACE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, IUnknown,
                       "b99369f3-9b11-47b5-bc6f-8e7895fcea17", 3, 3);

#define ICoreWebView2ExecuteScriptCompletedHandler_METHODS(M) \
  M(Invoke, (HRESULT errorCode, LPCWSTR result))
// Here result is the script's value as JSON: a string arrives in quotes, and undefined arrives as
// null. It is lent for the call and must not be freed, unlike the strings that getters return.
CASEMENT_WV2_INTERFACE(ICoreWebView2ExecuteScriptCompletedHandler, IUnknown,
                       "49511172-cc67-4bca-9923-137112f4c4cc", 3, 3);

#define ICoreWebView2ProcessFailedEventHandler_METHODS(M) \
  M(Invoke, (ICoreWebView2 * sender, ICoreWebView2ProcessFailedEventArgs* args))
// Raised on the web view when one of its processes ends or hangs. The sender may itself be
// unusable by then, so a handler should look at the kind before calling it.
CASEMENT_WV2_INTERFACE(ICoreWebView2ProcessFailedEventHandler, IUnknown,
                       "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1", 3, 3);

// The single getter yields the kind that decides between reloading and creating the view again. It
// takes slot 3, so the check reads 3 + 1 = 3 + 1.
#define ICoreWebView2ProcessFailedEventArgs_METHODS(M) \
  M(get_ProcessFailedKind, (COREWEBVIEW2_PROCESS_FAILED_KIND * value))
CASEMENT_WV2_INTERFACE(ICoreWebView2ProcessFailedEventArgs, IUnknown,
                       "8155a9a4-1474-4a86-8cae-151b0fa6b8ca", 3, 3);

// The args of ContentLoading are not in the facts the project keeps; its handler needs only
// the event itself (a new document replaced the old one), so they stay opaque.
#define ICoreWebView2ContentLoadingEventHandler_METHODS(M) \
  M(Invoke, (ICoreWebView2 * sender, IUnknown * args))
// Declaring args as IUnknown does not disturb the call: an interface pointer is passed alike
// whatever its type, and COM interfaces derive from IUnknown. Invoke therefore keeps its place in
// slot 3 and its calling convention.
CASEMENT_WV2_INTERFACE(ICoreWebView2ContentLoadingEventHandler, IUnknown,
                       "364471e7-f2be-4910-bdba-d72077d51c4b", 3, 3);

// AppendHeader adds an entry beside an existing one of the same name, as repeated headers such as
// Set-Cookie need. There is no entry for replacing or removing a header, so values have to be
// final when they are added.
#define ICoreWebView2HttpResponseHeaders_METHODS(M)                                 \
  M(AppendHeader, (LPCWSTR name, LPCWSTR value))                                    \
  M(Contains, (LPCWSTR name, BOOL * value))                                         \
  M(GetHeader, (LPCWSTR name, LPWSTR * value))                                      \
  M(GetHeaders, (LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator * *value)) \
  M(GetIterator, (ICoreWebView2HttpHeadersCollectionIterator * *value))
// Five methods fill slots 3 to 7, as 3 + 5 = 7 + 1. The macros are undefined after this last use,
// so a new interface has to be declared above this point.
CASEMENT_WV2_INTERFACE(ICoreWebView2HttpResponseHeaders, IUnknown,
                       "03c5ff5a-9b45-4a88-881c-89a9f328619c", 3, 7);

#undef CASEMENT_WV2_INTERFACE
#undef CASEMENT_WV2_COUNT
#undef CASEMENT_WV2_DECLARE

// The global entry points, as loaded at run time (the program links neither DLL).
using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);
// The runtime's own export, which the loader itself calls; undocumented, so every step that
// reaches it may fail and then counts as "runtime not found".
using CreateEnvironmentInternal = HRESULT(STDAPICALLTYPE*)(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder,
    IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);

}  // namespace casement::win32::webview2
