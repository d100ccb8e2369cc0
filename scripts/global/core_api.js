// The global page API: `window.__CASEMENT__`, twelve frozen namespaces through which page
// code reaches the shell's commands without importing anything.
//
// Every command goes out through the internal bridge object's `invoke`, looked up at the
// moment of the call so that the mocks below can stand in for it. The naming rule: a method
// in camel case sends "plugin:<plugin>|<the same name in snake case>"; window and web-view
// methods send {label} or {label, value}; resource objects (images, menus, tray icons) send
// {rid} or {rid, kind, ...}. Whether a command is answered is decided by the shell's access
// check, never here.
;(function () {
  'use strict'

  const bridge = window.__CASEMENT_BRIDGE__

  // An object with a method under this key is sent as that method's result.
  const SERIALIZE_TO_IPC_FN = '__CASEMENT_TO_IPC__'

  function call(plugin, command, args) {
    return bridge.invoke(`plugin:${plugin}|${command}`, args)
  }

  function isObject(value) {
    return value !== null && typeof value === 'object'
  }

  // A window or web view given as an object or by its label.
  function labelOf(target) {
    return isObject(target) ? target.label : target
  }

  // Adds methods to a class the way a class body would: writable, configurable, not enumerable.
  function addMethods(Class, methods) {
    for (const name of Object.keys(methods)) {
      Object.defineProperty(Class.prototype, name, {
        value: methods[name],
        writable: true,
        configurable: true
      })
    }
  }

  // ---------------------------------------------------------------------------------------
  // core

  // A stream of messages from the shell to the page. The shell numbers its messages from 0
  // and ends with {index, end: true}; they may arrive out of order, so early ones wait until
  // their turn. At the end the channel's callback is dropped.
  class Channel {
    #id
    #onmessage = () => {}
    #next = 0
    #waiting = new Map()
    #end = null

    constructor(onmessage) {
      if (typeof onmessage === 'function') this.#onmessage = onmessage
      this.#id = bridge.transformCallback((packet) => this.#receive(packet))
    }

    get id() {
      return this.#id
    }

    get onmessage() {
      return this.#onmessage
    }

    set onmessage(handler) {
      this.#onmessage = handler
    }

    #receive(packet) {
      if (!isObject(packet) || !Number.isInteger(packet.index)) return
      if (packet.end) {
        this.#end = packet.index
      } else if (packet.index >= this.#next) {
        this.#waiting.set(packet.index, packet.message)
      }
      // One handler that throws must not hold back the messages behind it.
      let failure = null
      while (this.#waiting.has(this.#next)) {
        const message = this.#waiting.get(this.#next)
        this.#waiting.delete(this.#next)
        this.#next += 1
        try {
          this.#onmessage(message)
        } catch (error) {
          failure = failure || { error }
        }
      }
      if (this.#end !== null && this.#next >= this.#end) {
        bridge.unregisterCallback(this.#id)
      }
      if (failure) throw failure.error
    }

    [SERIALIZE_TO_IPC_FN]() {
      return `__CHANNEL__:${this.#id}`
    }

    toJSON() {
      return this[SERIALIZE_TO_IPC_FN]()
    }
  }

  // Drops the callbacks of channels whose command failed: nothing will ever write to them.
  function dropChannels(channels) {
    for (const channel of channels) bridge.unregisterCallback(channel.id)
  }

  class PluginListener {
    constructor(plugin, event, channelId) {
      this.plugin = plugin
      this.event = event
      this.channelId = channelId
    }

    unregister() {
      bridge.unregisterCallback(this.channelId)
      return call(this.plugin, 'remove_listener', { event: this.event, channelId: this.channelId })
    }
  }

  // Plugins written for other platforms name the command in camel case, hence the second try.
  // When both fail, the first refusal is the one reported: it names the shell's command.
  async function addPluginListener(plugin, event, callback) {
    const handler = new Channel(callback)
    try {
      await call(plugin, 'register_listener', { event, handler })
    } catch (refusal) {
      try {
        await call(plugin, 'registerListener', { event, handler })
      } catch {
        dropChannels([handler])
        throw refusal
      }
    }
    return new PluginListener(plugin, event, handler.id)
  }

  // A native object that lives in the shell's resource table until it is closed.
  class Resource {
    #rid

    constructor(rid) {
      this.#rid = rid
    }

    get rid() {
      return this.#rid
    }

    close() {
      return call('resources', 'close', { rid: this.#rid })
    }
  }

  const core = {
    Channel,
    PluginListener,
    Resource,
    SERIALIZE_TO_IPC_FN,
    addPluginListener,
    checkPermissions: (plugin) => call(plugin, 'check_permissions'),
    convertFileSrc: (filePath, protocol) => bridge.convertFileSrc(filePath, protocol),
    invoke: (cmd, args, options) => bridge.invoke(cmd, args, options),
    isCasement: () => window.__CASEMENT_SHELL__ === true,
    requestPermissions: (plugin) => call(plugin, 'request_permissions'),
    transformCallback: (callback, once) => bridge.transformCallback(callback, once)
  }

  // ---------------------------------------------------------------------------------------
  // dpi: sizes and positions in logical or physical pixels

  // Two numbers in one unit: width and height, or x and y. Built from (a, b) or from an
  // object holding both. Each class names its unit, its fields and the class of the same
  // value in the other unit.
  class Pixels {
    constructor(...args) {
      const [a, b] = this.constructor.fields
      const [first, second] = args.length === 1 && isObject(args[0]) ? [args[0][a], args[0][b]] : args
      this.type = this.constructor.unit
      this[a] = first
      this[b] = second
    }

    // Physical pixels are logical pixels times the scale factor.
    toLogical(scaleFactor) {
      return this.type === 'Logical' ? this : this.#converted((value) => value / scaleFactor)
    }

    toPhysical(scaleFactor) {
      return this.type === 'Physical' ? this : this.#converted((value) => value * scaleFactor)
    }

    #converted(convert) {
      const [a, b] = this.constructor.fields
      return new this.constructor.otherUnit(convert(this[a]), convert(this[b]))
    }

    [SERIALIZE_TO_IPC_FN]() {
      const [a, b] = this.constructor.fields
      return { [a]: this[a], [b]: this[b] }
    }

    toJSON() {
      return this[SERIALIZE_TO_IPC_FN]()
    }
  }

  const sizeFields = Object.freeze(['width', 'height'])
  const positionFields = Object.freeze(['x', 'y'])

  class LogicalSize extends Pixels {
    static unit = 'Logical'
    static fields = sizeFields
    static get otherUnit() {
      return PhysicalSize
    }
  }

  class PhysicalSize extends Pixels {
    static unit = 'Physical'
    static fields = sizeFields
    static get otherUnit() {
      return LogicalSize
    }
  }

  class LogicalPosition extends Pixels {
    static unit = 'Logical'
    static fields = positionFields
    static get otherUnit() {
      return PhysicalPosition
    }
  }

  class PhysicalPosition extends Pixels {
    static unit = 'Physical'
    static fields = positionFields
    static get otherUnit() {
      return LogicalPosition
    }
  }

  function hasFields(value, Class) {
    return Class.fields.every((field) => field in value)
  }

  // A logical or physical value, tagged with its unit when sent: {"Logical": {...}} or
  // {"Physical": {...}}. `Size` and `Position` are what commands that take either unit get.
  class Tagged {
    constructor(value, Logical, Physical) {
      if (value instanceof Tagged) value = value.value
      if (value instanceof Logical || value instanceof Physical) {
        this.value = value
      } else if (isObject(value) && (value.type === 'Logical' || value.type === 'Physical') && hasFields(value, Logical)) {
        this.value = value.type === 'Logical' ? new Logical(value) : new Physical(value)
      } else {
        throw new TypeError(`expected a ${Logical.name} or a ${Physical.name}`)
      }
    }

    toLogical(scaleFactor) {
      return this.value.toLogical(scaleFactor)
    }

    toPhysical(scaleFactor) {
      return this.value.toPhysical(scaleFactor)
    }

    [SERIALIZE_TO_IPC_FN]() {
      return { [this.value.type]: this.value[SERIALIZE_TO_IPC_FN]() }
    }

    toJSON() {
      return this[SERIALIZE_TO_IPC_FN]()
    }
  }

  class Size extends Tagged {
    constructor(size) {
      super(size, LogicalSize, PhysicalSize)
    }
    get size() {
      return this.value
    }
  }

  class Position extends Tagged {
    constructor(position) {
      super(position, LogicalPosition, PhysicalPosition)
    }
    get position() {
      return this.value
    }
  }

  const dpi = { LogicalPosition, LogicalSize, PhysicalPosition, PhysicalSize, Position, Size }

  // ---------------------------------------------------------------------------------------
  // event

  // The events the shell reports about windows and web views.
  const CasementEvent = Object.freeze({
    WINDOW_RESIZED: 'casement://resize',
    WINDOW_MOVED: 'casement://move',
    WINDOW_CLOSE_REQUESTED: 'casement://close-requested',
    WINDOW_DESTROYED: 'casement://destroyed',
    WINDOW_FOCUS: 'casement://focus',
    WINDOW_BLUR: 'casement://blur',
    WINDOW_SCALE_FACTOR_CHANGED: 'casement://scale-change',
    WINDOW_THEME_CHANGED: 'casement://theme-changed',
    WINDOW_CREATED: 'casement://window-created',
    WEBVIEW_CREATED: 'casement://webview-created',
    DRAG_ENTER: 'casement://drag-enter',
    DRAG_OVER: 'casement://drag-over',
    DRAG_DROP: 'casement://drag-drop',
    DRAG_LEAVE: 'casement://drag-leave'
  })

  // No target means everybody; a bare label means whatever carries that label.
  function eventTarget(target) {
    if (target === undefined || target === null) return { kind: 'Any' }
    if (typeof target === 'string') return { kind: 'AnyLabel', label: target }
    return target
  }

  // Stops a listener once; calling it again does nothing.
  function unlistener(event, handlerId, eventId) {
    let stopped = false
    return async function unlisten() {
      if (stopped) return
      stopped = true
      window.__CASEMENT_EVENT_BRIDGE__.unregisterListener(event, eventId)
      bridge.unregisterCallback(handlerId)
      await call('event', 'unlisten', { event, eventId })
    }
  }

  // The handler receives {event, id, payload}. Resolves to the function that stops it.
  async function listen(event, handler, options = {}) {
    const handlerId = bridge.transformCallback(handler)
    let eventId
    try {
      eventId = await call('event', 'listen', {
        event,
        target: eventTarget(options ? options.target : undefined),
        handler: handlerId
      })
    } catch (refusal) {
      bridge.unregisterCallback(handlerId)
      throw refusal
    }
    return unlistener(event, handlerId, eventId)
  }

  // The first event can arrive before `listen` has answered; it is still the only one handled.
  async function once(event, handler, options = {}) {
    let heard = false
    let unlisten = null
    unlisten = await listen(
      event,
      (data) => {
        if (heard) return
        heard = true
        if (unlisten) void unlisten()
        handler(data)
      },
      options
    )
    if (heard) void unlisten()
    return unlisten
  }

  function emit(event, payload) {
    return call('event', 'emit', { event, payload })
  }

  function emitTo(target, event, payload) {
    return call('event', 'emit_to', { target: eventTarget(target), event, payload })
  }

  // Listens to several events as one; if any listen fails, the others are stopped again.
  async function listenAll(listeners) {
    const results = await Promise.allSettled(listeners.map((start) => start()))
    const stops = results.filter((result) => result.status === 'fulfilled').map((result) => result.value)
    const stopAll = async () => {
      await Promise.all(stops.map((stop) => stop()))
    }
    const failed = results.find((result) => result.status === 'rejected')
    if (failed) {
      await stopAll().catch(() => {})
      throw failed.reason
    }
    return stopAll
  }

  const event = { CasementEvent, emit, emitTo, listen, once }

  // ---------------------------------------------------------------------------------------
  // image

  class Image extends Resource {
    // rgba: 4 bytes a pixel, rows top to bottom.
    static async new(rgba, width, height) {
      return new Image(await call('image', 'new', { rgba: transformImage(rgba), width, height }))
    }

    // The bytes of an image file (PNG, ICO, ...).
    static async fromBytes(bytes) {
      return new Image(await call('image', 'from_bytes', { bytes: transformImage(bytes) }))
    }

    static async fromPath(path) {
      return new Image(await call('image', 'from_path', { path }))
    }

    async rgba() {
      return new Uint8Array(await call('image', 'rgba', { rid: this.rid }))
    }

    size() {
      return call('image', 'size', { rid: this.rid })
    }
  }

  // What commands take where an image is asked for: an Image by its resource id, anything
  // else (a path, the bytes of a file) as it is.
  function transformImage(image) {
    if (image === null || image === undefined) return null
    return image instanceof Image ? image.rid : image
  }

  const image = { Image, transformImage }

  // ---------------------------------------------------------------------------------------
  // app

  const BundleType = Object.freeze({
    Nsis: 'nsis',
    Msi: 'msi',
    Deb: 'deb',
    Rpm: 'rpm',
    AppImage: 'appimage',
    App: 'app'
  })

  const app = {
    BundleType,
    defaultWindowIcon: async () => {
      const rid = await call('app', 'default_window_icon')
      return rid === null || rid === undefined ? null : new Image(rid)
    },
    fetchDataStoreIdentifiers: () => call('app', 'fetch_data_store_identifiers'),
    getBundleType: () => call('app', 'bundle_type'),
    getCasementVersion: () => call('app', 'casement_version'),
    getIdentifier: () => call('app', 'identifier'),
    getName: () => call('app', 'name'),
    getVersion: () => call('app', 'version'),
    hide: () => call('app', 'app_hide'),
    onBackButtonPress: (handler) => addPluginListener('app', 'back-button', handler),
    removeDataStore: (uuid) => call('app', 'remove_data_store', { uuid }),
    setDockVisibility: (visible) => call('app', 'set_dock_visibility', { visible }),
    setTheme: (theme) => call('app', 'set_app_theme', { theme }),
    show: () => call('app', 'app_show')
  }

  // ---------------------------------------------------------------------------------------
  // path

  const BaseDirectory = Object.freeze({
    Audio: 1,
    Cache: 2,
    Config: 3,
    Data: 4,
    LocalData: 5,
    Document: 6,
    Download: 7,
    Picture: 8,
    Public: 9,
    Video: 10,
    Resource: 11,
    Temp: 12,
    AppConfig: 13,
    AppData: 14,
    AppLocalData: 15,
    AppCache: 16,
    AppLog: 17,
    Desktop: 18,
    Executable: 19,
    Font: 20,
    Home: 21,
    Runtime: 22,
    Template: 23
  })

  function resolveDirectory(directory) {
    return () => call('path', 'resolve_directory', { directory })
  }

  // The path plugin's separator and delimiter, written into the page by the shell.
  function pathConstant(name) {
    const constants = bridge.plugins.path
    if (!constants) throw new Error('the path plugin is not available in this document')
    return constants[name]
  }

  const path = {
    BaseDirectory,
    appCacheDir: resolveDirectory(BaseDirectory.AppCache),
    appConfigDir: resolveDirectory(BaseDirectory.AppConfig),
    appDataDir: resolveDirectory(BaseDirectory.AppData),
    appLocalDataDir: resolveDirectory(BaseDirectory.AppLocalData),
    appLogDir: resolveDirectory(BaseDirectory.AppLog),
    audioDir: resolveDirectory(BaseDirectory.Audio),
    cacheDir: resolveDirectory(BaseDirectory.Cache),
    configDir: resolveDirectory(BaseDirectory.Config),
    dataDir: resolveDirectory(BaseDirectory.Data),
    desktopDir: resolveDirectory(BaseDirectory.Desktop),
    documentDir: resolveDirectory(BaseDirectory.Document),
    downloadDir: resolveDirectory(BaseDirectory.Download),
    executableDir: resolveDirectory(BaseDirectory.Executable),
    fontDir: resolveDirectory(BaseDirectory.Font),
    homeDir: resolveDirectory(BaseDirectory.Home),
    localDataDir: resolveDirectory(BaseDirectory.LocalData),
    pictureDir: resolveDirectory(BaseDirectory.Picture),
    publicDir: resolveDirectory(BaseDirectory.Public),
    resourceDir: resolveDirectory(BaseDirectory.Resource),
    runtimeDir: resolveDirectory(BaseDirectory.Runtime),
    tempDir: resolveDirectory(BaseDirectory.Temp),
    templateDir: resolveDirectory(BaseDirectory.Template),
    videoDir: resolveDirectory(BaseDirectory.Video),
    resolveResource: (resourcePath) =>
      call('path', 'resolve_directory', { directory: BaseDirectory.Resource, path: resourcePath }),
    basename: (path, ext) => call('path', 'basename', { path, ext }),
    dirname: (path) => call('path', 'dirname', { path }),
    extname: (path) => call('path', 'extname', { path }),
    isAbsolute: (path) => call('path', 'is_absolute', { path }),
    join: (...paths) => call('path', 'join', { paths }),
    normalize: (path) => call('path', 'normalize', { path }),
    resolve: (...paths) => call('path', 'resolve', { paths }),
    sep: () => pathConstant('sep'),
    delimiter: () => pathConstant('delimiter')
  }

  // ---------------------------------------------------------------------------------------
  // Windows and web views: what they share

  // Events about an object's own creation, reported by its constructor to that object only.
  const CREATED = 'casement://created'
  const CREATION_ERROR = 'casement://error'

  function isCreationEvent(name) {
    return name === CREATED || name === CREATION_ERROR
  }

  // Reports how a create command went as a creation event of the new object.
  function announceCreation(target, command) {
    command.then(
      () => target.emit(CREATED),
      (error) => target.emit(CREATION_ERROR, error)
    )
  }

  // The event target of a window, web view or web-view window, by its class's `eventKind`.
  function eventTargetOf(labelled) {
    return { kind: labelled.constructor.eventKind, label: labelled.label }
  }

  // Something with a label that events can be sent to and heard from: a window, a web view
  // or a web-view window.
  class Labelled {
    #creationListeners = new Map()

    constructor(label) {
      this.label = label
    }

    async listen(name, handler) {
      if (isCreationEvent(name)) return this.#listenLocally(name, handler)
      return listen(name, handler, { target: eventTargetOf(this) })
    }

    async once(name, handler) {
      if (isCreationEvent(name)) {
        const stop = this.#listenLocally(name, (data) => {
          stop()
          handler(data)
        })
        return stop
      }
      return once(name, handler, { target: eventTargetOf(this) })
    }

    async emit(name, payload) {
      if (isCreationEvent(name)) return this.#emitLocally(name, payload)
      return emit(name, payload)
    }

    async emitTo(target, name, payload) {
      if (isCreationEvent(name)) return this.#emitLocally(name, payload)
      return emitTo(target, name, payload)
    }

    // Files dragged over this window or web view: {type: 'enter' | 'over' | 'drop' | 'leave',
    // paths (enter and drop), position (a PhysicalPosition)}.
    onDragDropEvent(handler) {
      const report = (type) => (data) => {
        const { paths, position } = isObject(data.payload) ? data.payload : {}
        const payload = { type }
        if (type === 'enter' || type === 'drop') payload.paths = paths
        if (type !== 'leave') payload.position = new PhysicalPosition(position || {})
        handler({ ...data, payload })
      }
      return listenAll([
        () => this.listen(CasementEvent.DRAG_ENTER, report('enter')),
        () => this.listen(CasementEvent.DRAG_OVER, report('over')),
        () => this.listen(CasementEvent.DRAG_DROP, report('drop')),
        () => this.listen(CasementEvent.DRAG_LEAVE, report('leave'))
      ])
    }

    #listenLocally(name, handler) {
      if (!this.#creationListeners.has(name)) this.#creationListeners.set(name, new Set())
      const handlers = this.#creationListeners.get(name)
      const entry = (data) => handler(data)
      handlers.add(entry)
      return async () => {
        handlers.delete(entry)
      }
    }

    #emitLocally(name, payload) {
      for (const handler of [...(this.#creationListeners.get(name) || [])]) {
        handler({ event: name, id: -1, payload })
      }
    }
  }

  function creationOptions(options, label) {
    const { skip: _skip, ...rest } = options
    const out = { ...rest, label }
    if (rest.parent !== undefined) out.parent = labelOf(rest.parent)
    return out
  }

  function sizeArgument(size) {
    return size instanceof Size ? size : new Size(size)
  }

  function positionArgument(position) {
    return position instanceof Position ? position : new Position(position)
  }

  function optional(value, convert) {
    return value === null || value === undefined ? null : convert(value)
  }

  // ---------------------------------------------------------------------------------------
  // window

  const UserAttentionType = Object.freeze({ Critical: 1, Informational: 2 })

  const ProgressBarStatus = Object.freeze({
    None: 'none',
    Normal: 'normal',
    Indeterminate: 'indeterminate',
    Paused: 'paused',
    Error: 'error'
  })

  // Window backdrop materials: the first group is macOS's, the second Windows'.
  const Effect = Object.freeze({
    AppearanceBased: 'appearanceBased',
    Light: 'light',
    Dark: 'dark',
    MediumLight: 'mediumLight',
    UltraDark: 'ultraDark',
    Titlebar: 'titlebar',
    Selection: 'selection',
    Menu: 'menu',
    Popover: 'popover',
    Sidebar: 'sidebar',
    HeaderView: 'headerView',
    Sheet: 'sheet',
    WindowBackground: 'windowBackground',
    HudWindow: 'hudWindow',
    FullScreenUI: 'fullScreenUI',
    Tooltip: 'tooltip',
    ContentBackground: 'contentBackground',
    UnderWindowBackground: 'underWindowBackground',
    UnderPageBackground: 'underPageBackground',
    Mica: 'mica',
    MicaDark: 'micaDark',
    MicaLight: 'micaLight',
    Blur: 'blur',
    Acrylic: 'acrylic',
    Tabbed: 'tabbed',
    TabbedDark: 'tabbedDark',
    TabbedLight: 'tabbedLight'
  })

  const EffectState = Object.freeze({
    FollowsWindowActiveState: 'followsWindowActiveState',
    Active: 'active',
    Inactive: 'inactive'
  })

  // What an onCloseRequested handler gets: the window is destroyed after the handler unless
  // it calls preventDefault().
  class CloseRequestedEvent {
    #prevented = false

    constructor(data) {
      this.event = data.event
      this.id = data.id
    }

    preventDefault() {
      this.#prevented = true
    }

    isPreventDefault() {
      return this.#prevented
    }
  }

  function windowCall(window, command, extra) {
    return call('window', command, { label: window.label, ...extra })
  }

  class Window extends Labelled {
    static eventKind = 'Window'

    constructor(label, options = {}) {
      super(label)
      if (!options.skip) {
        announceCreation(this, call('window', 'create', { options: creationOptions(options, label) }))
      }
    }

    static getByLabel(label) {
      return getAllWindows().then((windows) => windows.find((window) => window.label === label) || null)
    }

    static getCurrent() {
      return getCurrentWindow()
    }

    static getAll() {
      return getAllWindows()
    }

    static async getFocusedWindow() {
      for (const window of await getAllWindows()) {
        if (await window.isFocused()) return window
      }
      return null
    }

  }

  // Methods that send {label} and answer with the reply as it is.
  const windowLabelCommands = {
    center: 'center',
    close: 'close',
    destroy: 'destroy',
    hide: 'hide',
    isAlwaysOnTop: 'is_always_on_top',
    isClosable: 'is_closable',
    isDecorated: 'is_decorated',
    isEnabled: 'is_enabled',
    isFocused: 'is_focused',
    isFullscreen: 'is_fullscreen',
    isMaximizable: 'is_maximizable',
    isMaximized: 'is_maximized',
    isMinimizable: 'is_minimizable',
    isMinimized: 'is_minimized',
    isResizable: 'is_resizable',
    isVisible: 'is_visible',
    maximize: 'maximize',
    minimize: 'minimize',
    scaleFactor: 'scale_factor',
    setFocus: 'set_focus',
    show: 'show',
    startDragging: 'start_dragging',
    theme: 'theme',
    title: 'title',
    toggleMaximize: 'toggle_maximize',
    unmaximize: 'unmaximize',
    unminimize: 'unminimize'
  }

  // Methods that send {label, value} with their one argument as the value.
  const windowValueCommands = {
    setAlwaysOnBottom: 'set_always_on_bottom',
    setAlwaysOnTop: 'set_always_on_top',
    setBadgeCount: 'set_badge_count',
    setBadgeLabel: 'set_badge_label',
    setClosable: 'set_closable',
    setContentProtected: 'set_content_protected',
    setCursorGrab: 'set_cursor_grab',
    setCursorIcon: 'set_cursor_icon',
    setCursorVisible: 'set_cursor_visible',
    setDecorations: 'set_decorations',
    setEffects: 'set_effects',
    setEnabled: 'set_enabled',
    setFocusable: 'set_focusable',
    setFullscreen: 'set_fullscreen',
    setIgnoreCursorEvents: 'set_ignore_cursor_events',
    setMaximizable: 'set_maximizable',
    setMinimizable: 'set_minimizable',
    setProgressBar: 'set_progress_bar',
    setResizable: 'set_resizable',
    setShadow: 'set_shadow',
    setSimpleFullscreen: 'set_simple_fullscreen',
    setSkipTaskbar: 'set_skip_taskbar',
    setTheme: 'set_theme',
    setTitle: 'set_title',
    setTitleBarStyle: 'set_title_bar_style',
    setVisibleOnAllWorkspaces: 'set_visible_on_all_workspaces',
    startResizeDragging: 'start_resize_dragging'
  }

  // Each table becomes one set of methods, added in one call. This runs in every document
  // before the page's own scripts, and a helper called once for each of a hundred methods
  // would be compiled by the engine's JIT right there, delaying the document's load.
  const windowLabelMethods = {}
  for (const [name, command] of Object.entries(windowLabelCommands)) {
    windowLabelMethods[name] = {
      [name]() {
        return windowCall(this, command)
      }
    }[name]
  }
  addMethods(Window, windowLabelMethods)

  const windowValueMethods = {}
  for (const [name, command] of Object.entries(windowValueCommands)) {
    windowValueMethods[name] = {
      [name](value) {
        return windowCall(this, command, { value })
      }
    }[name]
  }
  addMethods(Window, windowValueMethods)

  function sizeConstraint(pixels) {
    return optional(pixels, (value) => ({ Logical: value }))
  }

  addMethods(Window, {
    async innerPosition() {
      return new PhysicalPosition(await windowCall(this, 'inner_position'))
    },
    async outerPosition() {
      return new PhysicalPosition(await windowCall(this, 'outer_position'))
    },
    async innerSize() {
      return new PhysicalSize(await windowCall(this, 'inner_size'))
    },
    async outerSize() {
      return new PhysicalSize(await windowCall(this, 'outer_size'))
    },
    setSize(size) {
      return windowCall(this, 'set_size', { value: sizeArgument(size) })
    },
    setMinSize(size) {
      return windowCall(this, 'set_min_size', { value: optional(size, sizeArgument) })
    },
    setMaxSize(size) {
      return windowCall(this, 'set_max_size', { value: optional(size, sizeArgument) })
    },
    // Limits in logical pixels; a limit left out is lifted.
    setSizeConstraints(constraints = {}) {
      return windowCall(this, 'set_size_constraints', {
        value: {
          minWidth: sizeConstraint(constraints.minWidth),
          minHeight: sizeConstraint(constraints.minHeight),
          maxWidth: sizeConstraint(constraints.maxWidth),
          maxHeight: sizeConstraint(constraints.maxHeight)
        }
      })
    },
    setPosition(position) {
      return windowCall(this, 'set_position', { value: positionArgument(position) })
    },
    setCursorPosition(position) {
      return windowCall(this, 'set_cursor_position', { value: positionArgument(position) })
    },
    setIcon(icon) {
      return windowCall(this, 'set_icon', { value: transformImage(icon) })
    },
    setOverlayIcon(icon) {
      return windowCall(this, 'set_overlay_icon', { value: icon ? transformImage(icon) : undefined })
    },
    clearEffects() {
      return windowCall(this, 'set_effects', { value: null })
    },
    requestUserAttention(requestType) {
      let value = null
      if (requestType !== null && requestType !== undefined) {
        value = { type: requestType === UserAttentionType.Critical ? 'Critical' : 'Informational' }
      }
      return windowCall(this, 'request_user_attention', { value })
    },
    // Applies to the calling window: the command takes no label.
    setBackgroundColor(color) {
      return call('window', 'set_background_color', { color })
    },

    onResized(handler) {
      return this.listen(CasementEvent.WINDOW_RESIZED, (data) =>
        handler({ ...data, payload: new PhysicalSize(data.payload) })
      )
    },
    onMoved(handler) {
      return this.listen(CasementEvent.WINDOW_MOVED, (data) =>
        handler({ ...data, payload: new PhysicalPosition(data.payload) })
      )
    },
    onCloseRequested(handler) {
      return this.listen(CasementEvent.WINDOW_CLOSE_REQUESTED, async (data) => {
        const request = new CloseRequestedEvent(data)
        await handler(request)
        if (!request.isPreventDefault()) await this.destroy()
      })
    },
    onFocusChanged(handler) {
      return listenAll([
        () => this.listen(CasementEvent.WINDOW_FOCUS, (data) => handler({ ...data, payload: true })),
        () => this.listen(CasementEvent.WINDOW_BLUR, (data) => handler({ ...data, payload: false }))
      ])
    },
    // The payload: {scaleFactor, size: the new inner size as a PhysicalSize}.
    onScaleChanged(handler) {
      return this.listen(CasementEvent.WINDOW_SCALE_FACTOR_CHANGED, (data) => {
        const payload = isObject(data.payload) ? data.payload : {}
        handler({ ...data, payload: { ...payload, size: new PhysicalSize(payload.size || {}) } })
      })
    },
    onThemeChanged(handler) {
      return this.listen(CasementEvent.WINDOW_THEME_CHANGED, handler)
    }
  })

  function getCurrentWindow() {
    return new Window(bridge.metadata.currentWindow.label, { skip: true })
  }

  async function getAllWindows() {
    const labels = await call('window', 'get_all_windows')
    return labels.map((label) => new Window(label, { skip: true }))
  }

  // {name, scaleFactor, position, size, workArea: {position, size}}, in physical pixels.
  function monitorFrom(monitor) {
    if (!isObject(monitor)) return null
    const out = {
      ...monitor,
      position: new PhysicalPosition(monitor.position || {}),
      size: new PhysicalSize(monitor.size || {})
    }
    if (isObject(monitor.workArea)) {
      out.workArea = {
        position: new PhysicalPosition(monitor.workArea.position || {}),
        size: new PhysicalSize(monitor.workArea.size || {})
      }
    }
    return out
  }

  const windowNamespace = {
    CloseRequestedEvent,
    Effect,
    EffectState,
    LogicalPosition,
    LogicalSize,
    PhysicalPosition,
    PhysicalSize,
    ProgressBarStatus,
    UserAttentionType,
    Window,
    availableMonitors: async () => (await call('window', 'available_monitors')).map(monitorFrom),
    currentMonitor: async () => monitorFrom(await call('window', 'current_monitor')),
    cursorPosition: async () => new PhysicalPosition(await call('window', 'cursor_position')),
    getAllWindows,
    getCurrentWindow,
    monitorFromPoint: async (x, y) => monitorFrom(await call('window', 'monitor_from_point', { x, y })),
    primaryMonitor: async () => monitorFrom(await call('window', 'primary_monitor'))
  }

  // ---------------------------------------------------------------------------------------
  // webview

  function webviewCall(webview, command, extra) {
    return call('webview', command, { label: webview.label, ...extra })
  }

  class Webview extends Labelled {
    static eventKind = 'Webview'

    // window: the Window the web view lives in.
    constructor(window, label, options = {}) {
      super(label)
      this.window = window
      if (!options.skip) {
        announceCreation(
          this,
          call('webview', 'create_webview', {
            windowLabel: window.label,
            options: creationOptions(options, label)
          })
        )
      }
    }

    static getByLabel(label) {
      return getAllWebviews().then((webviews) => webviews.find((webview) => webview.label === label) || null)
    }

    static getCurrent() {
      return getCurrentWebview()
    }

    static getAll() {
      return getAllWebviews()
    }


    async position() {
      return new PhysicalPosition(await webviewCall(this, 'webview_position'))
    }

    async size() {
      return new PhysicalSize(await webviewCall(this, 'webview_size'))
    }

    close() {
      return webviewCall(this, 'webview_close')
    }

    setSize(size) {
      return webviewCall(this, 'set_webview_size', { value: sizeArgument(size) })
    }

    setPosition(position) {
      return webviewCall(this, 'set_webview_position', { value: positionArgument(position) })
    }

    setFocus() {
      return webviewCall(this, 'set_webview_focus')
    }

    setAutoResize(autoResize) {
      return webviewCall(this, 'set_webview_auto_resize', { value: autoResize })
    }

    hide() {
      return webviewCall(this, 'webview_hide')
    }

    show() {
      return webviewCall(this, 'webview_show')
    }

    setZoom(scaleFactor) {
      return webviewCall(this, 'set_webview_zoom', { value: scaleFactor })
    }

    // Moves the web view into another window, given as a Window or by label.
    reparent(window) {
      return webviewCall(this, 'reparent', { window: labelOf(window) })
    }

    clearAllBrowsingData() {
      return webviewCall(this, 'clear_all_browsing_data')
    }

    // Applies to the calling web view: the command takes no label.
    setBackgroundColor(color) {
      return call('webview', 'set_webview_background_color', { color })
    }
  }

  function currentLabels() {
    const { currentWindow, currentWebview } = bridge.metadata
    return { window: currentWebview.windowLabel || currentWindow.label, webview: currentWebview.label }
  }

  function getCurrentWebview() {
    const labels = currentLabels()
    return new Webview(new Window(labels.window, { skip: true }), labels.webview, { skip: true })
  }

  // The shell answers [{label, windowLabel}, ...].
  async function getAllWebviews() {
    const webviews = await call('webview', 'get_all_webviews')
    return webviews.map(
      (webview) => new Webview(new Window(webview.windowLabel, { skip: true }), webview.label, { skip: true })
    )
  }

  const webview = { Webview, getAllWebviews, getCurrentWebview }

  // ---------------------------------------------------------------------------------------
  // webviewWindow: a window holding one web view of the same label

  class WebviewWindow extends Webview {
    static eventKind = 'WebviewWindow'

    constructor(label, options = {}) {
      super(new Window(label, { skip: true }), label, { skip: true })
      if (!options.skip) {
        announceCreation(this, call('webview', 'create_webview_window', { options: creationOptions(options, label) }))
      }
    }

    static getByLabel(label) {
      return getAllWebviewWindows().then((windows) => windows.find((window) => window.label === label) || null)
    }

    static getCurrent() {
      return getCurrentWebviewWindow()
    }

    static getAll() {
      return getAllWebviewWindows()
    }


    // Both the window and its web view, so no other colour shows through while resizing.
    async setBackgroundColor(color) {
      await call('window', 'set_background_color', { color })
      await call('webview', 'set_webview_background_color', { color })
    }
  }

  // The window's methods, where the web view has none of the same name: for a web-view
  // window, size, position, focus, show, hide and close are the web view's.
  for (const name of Object.getOwnPropertyNames(Window.prototype)) {
    if (!(name in WebviewWindow.prototype)) {
      Object.defineProperty(WebviewWindow.prototype, name, Object.getOwnPropertyDescriptor(Window.prototype, name))
    }
  }

  function getCurrentWebviewWindow() {
    return new WebviewWindow(currentLabels().webview, { skip: true })
  }

  async function getAllWebviewWindows() {
    return (await getAllWebviews()).map((webview) => new WebviewWindow(webview.label, { skip: true }))
  }

  const webviewWindow = { WebviewWindow, getAllWebviewWindows, getCurrentWebviewWindow }

  // ---------------------------------------------------------------------------------------
  // menu

  // Built-in icons for icon menu items, named as macOS names them. Written out rather than
  // mapped from a list: a callback run once per name would likewise be compiled by the JIT
  // while the document loads.
  const NativeIcon = Object.freeze({
    Add: 'Add',
    Advanced: 'Advanced',
    Bluetooth: 'Bluetooth',
    Bookmarks: 'Bookmarks',
    Caution: 'Caution',
    ColorPanel: 'ColorPanel',
    ColumnView: 'ColumnView',
    Computer: 'Computer',
    EnterFullScreen: 'EnterFullScreen',
    Everyone: 'Everyone',
    ExitFullScreen: 'ExitFullScreen',
    FlowView: 'FlowView',
    Folder: 'Folder',
    FolderBurnable: 'FolderBurnable',
    FolderSmart: 'FolderSmart',
    FollowLinkFreestanding: 'FollowLinkFreestanding',
    FontPanel: 'FontPanel',
    GoLeft: 'GoLeft',
    GoRight: 'GoRight',
    Home: 'Home',
    IChatTheater: 'IChatTheater',
    IconView: 'IconView',
    Info: 'Info',
    InvalidDataFreestanding: 'InvalidDataFreestanding',
    LeftFacingTriangle: 'LeftFacingTriangle',
    ListView: 'ListView',
    LockLocked: 'LockLocked',
    LockUnlocked: 'LockUnlocked',
    MenuMixedState: 'MenuMixedState',
    MenuOnState: 'MenuOnState',
    MobileMe: 'MobileMe',
    MultipleDocuments: 'MultipleDocuments',
    Network: 'Network',
    Path: 'Path',
    PreferencesGeneral: 'PreferencesGeneral',
    QuickLook: 'QuickLook',
    RefreshFreestanding: 'RefreshFreestanding',
    Refresh: 'Refresh',
    Remove: 'Remove',
    RevealFreestanding: 'RevealFreestanding',
    RightFacingTriangle: 'RightFacingTriangle',
    Share: 'Share',
    Slideshow: 'Slideshow',
    SmartBadge: 'SmartBadge',
    StatusAvailable: 'StatusAvailable',
    StatusNone: 'StatusNone',
    StatusPartiallyAvailable: 'StatusPartiallyAvailable',
    StatusUnavailable: 'StatusUnavailable',
    StopProgressFreestanding: 'StopProgressFreestanding',
    StopProgress: 'StopProgress',
    TrashEmpty: 'TrashEmpty',
    TrashFull: 'TrashFull',
    User: 'User',
    UserAccounts: 'UserAccounts',
    UserGroup: 'UserGroup',
    UserGuest: 'UserGuest'
  })

  // What every item and menu has: its resource id, the id it was given and its kind, which
  // each class names in its static `kind`.
  class MenuItemBase extends Resource {
    #id

    constructor(rid, id) {
      super(rid)
      this.#id = id
    }

    // Makes a new one of the class it is called on.
    static async new(options) {
      const [rid, id] = await newMenuEntry(this.kind, options)
      return new this(rid, id)
    }

    get id() {
      return this.#id
    }

    get kind() {
      return this.constructor.kind
    }
  }

  function menuCall(item, command, extra) {
    return call('menu', command, { rid: item.rid, kind: item.kind, ...extra })
  }

  // The options of a new item or menu as the shell takes them: an `action` becomes a channel
  // the shell reports activations on, nested items are existing items as [rid, kind] or
  // options of their own, icons go through transformImage. Every channel made is collected,
  // so they can be dropped when the command fails.
  function itemOptions(options, channels, handler) {
    const out = { ...options }
    if (typeof out.action === 'function') {
      const channel = handler || new Channel()
      channel.onmessage = out.action
      if (!handler) {
        channels.push(channel)
        out.handler = channel
      }
    }
    delete out.action
    if (Array.isArray(out.items)) out.items = out.items.map((item) => itemArgument(item, channels))
    if ('icon' in out) out.icon = transformImage(out.icon)
    if (isObject(out.item) && isObject(out.item.About) && 'icon' in out.item.About) {
      out.item = { About: { ...out.item.About, icon: transformImage(out.item.About.icon) } }
    }
    return out
  }

  function itemArgument(item, channels) {
    return item instanceof MenuItemBase ? [item.rid, item.kind] : itemOptions(item, channels)
  }

  function itemList(items) {
    const channels = []
    return { channels, items: (Array.isArray(items) ? items : [items]).map((item) => itemArgument(item, channels)) }
  }

  // Runs a command that hands channels to the shell; if it fails, they are dropped.
  async function withChannels(channels, command) {
    try {
      return await command()
    } catch (failure) {
      dropChannels(channels)
      throw failure
    }
  }

  // Resolves to [rid, id].
  function newMenuEntry(kind, options = {}) {
    const handler = new Channel()
    const channels = [handler]
    const args = { kind, options: isObject(options) ? itemOptions(options, channels, handler) : options, handler }
    return withChannels(channels, () => call('menu', 'new', args))
  }

  // An item as the shell describes it: [rid, id, kind].
  function itemFromKind([rid, id, kind]) {
    switch (kind) {
      case 'Submenu':
        return new Submenu(rid, id)
      case 'Predefined':
        return new PredefinedMenuItem(rid, id)
      case 'Check':
        return new CheckMenuItem(rid, id)
      case 'Icon':
        return new IconMenuItem(rid, id)
      default:
        return new MenuItem(rid, id)
    }
  }

  class MenuItem extends MenuItemBase {
    static kind = 'MenuItem'
  }

  class CheckMenuItem extends MenuItemBase {
    static kind = 'Check'
  }

  class IconMenuItem extends MenuItemBase {
    static kind = 'Icon'
  }

  // options.item: 'Separator', 'Copy', 'Paste', 'Quit', ... or {About: {...}}.
  class PredefinedMenuItem extends MenuItemBase {
    static kind = 'Predefined'
  }

  class Submenu extends MenuItemBase {
    static kind = 'Submenu'
  }

  // The menu that was in place before, or null.
  function previousMenu(entry) {
    return Array.isArray(entry) ? new Menu(entry[0], entry[1]) : null
  }

  class Menu extends MenuItemBase {
    static kind = 'Menu'

    // The platform's usual application menu.
    static async default() {
      const [rid, id] = await call('menu', 'create_default')
      return new Menu(rid, id)
    }

    async setAsAppMenu() {
      return previousMenu(await menuCall(this, 'set_as_app_menu'))
    }

    // window: a Window or label; the calling window when left out.
    async setAsWindowMenu(window) {
      return previousMenu(await menuCall(this, 'set_as_window_menu', { window: optional(window, labelOf) }))
    }
  }

  const textMethods = {
    text() {
      return menuCall(this, 'text')
    },
    setText(text) {
      return menuCall(this, 'set_text', { text })
    }
  }

  const enabledMethods = {
    isEnabled() {
      return menuCall(this, 'is_enabled')
    },
    setEnabled(enabled) {
      return menuCall(this, 'set_enabled', { enabled })
    }
  }

  const acceleratorMethods = {
    setAccelerator(accelerator) {
      return menuCall(this, 'set_accelerator', { accelerator })
    }
  }

  const checkedMethods = {
    isChecked() {
      return menuCall(this, 'is_checked')
    },
    setChecked(checked) {
      return menuCall(this, 'set_checked', { checked })
    }
  }

  const iconMethods = {
    // An Image, a path, image bytes or a NativeIcon name; null removes the icon.
    setIcon(icon) {
      return menuCall(this, 'set_icon', { icon: transformImage(icon) })
    }
  }

  // Menus and submenus hold items.
  const containerMethods = {
    append(items) {
      const list = itemList(items)
      return withChannels(list.channels, () => menuCall(this, 'append', { items: list.items }))
    },
    prepend(items) {
      const list = itemList(items)
      return withChannels(list.channels, () => menuCall(this, 'prepend', { items: list.items }))
    },
    insert(items, position) {
      const list = itemList(items)
      return withChannels(list.channels, () => menuCall(this, 'insert', { items: list.items, position }))
    },
    remove(item) {
      return menuCall(this, 'remove', { item: [item.rid, item.kind] })
    },
    async removeAt(position) {
      return optional(await menuCall(this, 'remove_at', { position }), itemFromKind)
    },
    async items() {
      return (await menuCall(this, 'items')).map(itemFromKind)
    },
    async get(id) {
      return optional(await menuCall(this, 'get', { id }), itemFromKind)
    },
    // at: a LogicalPosition, PhysicalPosition or Position; the cursor's when left out.
    // window: a Window or label; the calling window when left out.
    popup(at, window) {
      return menuCall(this, 'popup', {
        at: optional(at, positionArgument),
        window: optional(window, labelOf)
      })
    }
  }

  addMethods(MenuItem, { ...textMethods, ...enabledMethods, ...acceleratorMethods })
  addMethods(CheckMenuItem, { ...textMethods, ...enabledMethods, ...acceleratorMethods, ...checkedMethods })
  addMethods(IconMenuItem, { ...textMethods, ...enabledMethods, ...acceleratorMethods, ...iconMethods })
  addMethods(PredefinedMenuItem, textMethods)
  addMethods(Submenu, {
    ...textMethods,
    ...enabledMethods,
    ...iconMethods,
    ...containerMethods,
    setAsWindowsMenuForNSApp() {
      return menuCall(this, 'set_as_windows_menu_for_nsapp')
    },
    setAsHelpMenuForNSApp() {
      return menuCall(this, 'set_as_help_menu_for_nsapp')
    }
  })
  addMethods(Menu, containerMethods)

  const menu = {
    CheckMenuItem,
    IconMenuItem,
    Menu,
    MenuItem,
    NativeIcon,
    PredefinedMenuItem,
    Submenu,
    itemFromKind
  }

  // ---------------------------------------------------------------------------------------
  // tray

  // Tray events as the shell sends them, with positions as PhysicalPosition values.
  function trayEventFrom(data) {
    if (!isObject(data)) return data
    const out = { ...data }
    if (isObject(data.position)) out.position = new PhysicalPosition(data.position)
    if (isObject(data.rect)) {
      out.rect = {
        position: new PhysicalPosition(data.rect.position || {}),
        size: new PhysicalSize(data.rect.size || {})
      }
    }
    return out
  }

  function menuArgument(menu) {
    return optional(menu, (value) => [value.rid, value.kind])
  }

  class TrayIcon extends Resource {
    #id

    constructor(rid, id) {
      super(rid)
      this.#id = id
    }

    get id() {
      return this.#id
    }

    static async getById(id) {
      const rid = await call('tray', 'get_by_id', { id })
      return optional(rid, (value) => new TrayIcon(value, id))
    }

    static removeById(id) {
      return call('tray', 'remove_by_id', { id })
    }

    // options: {id, icon, menu, tooltip, title, action(event), ...}.
    static async new(options = {}) {
      const handler = new Channel()
      const { action, ...rest } = options
      if (typeof action === 'function') handler.onmessage = (data) => action(trayEventFrom(data))
      if (rest.menu !== undefined) rest.menu = menuArgument(rest.menu)
      if (rest.icon !== undefined) rest.icon = transformImage(rest.icon)
      const [rid, id] = await withChannels([handler], () => call('tray', 'new', { options: rest, handler }))
      return new TrayIcon(rid, id)
    }

    setIcon(icon) {
      return call('tray', 'set_icon', { rid: this.rid, icon: transformImage(icon) })
    }

    setMenu(menu) {
      return call('tray', 'set_menu', { rid: this.rid, menu: menuArgument(menu) })
    }

    setTooltip(tooltip) {
      return call('tray', 'set_tooltip', { rid: this.rid, tooltip })
    }

    setTitle(title) {
      return call('tray', 'set_title', { rid: this.rid, title })
    }

    setVisible(visible) {
      return call('tray', 'set_visible', { rid: this.rid, visible })
    }

    setTempDirPath(path) {
      return call('tray', 'set_temp_dir_path', { rid: this.rid, path })
    }

    setIconAsTemplate(asTemplate) {
      return call('tray', 'set_icon_as_template', { rid: this.rid, asTemplate })
    }

    setShowMenuOnLeftClick(onLeft) {
      return call('tray', 'set_show_menu_on_left_click', { rid: this.rid, onLeft })
    }

    // The older name of setShowMenuOnLeftClick.
    setMenuOnLeftClick(onLeft) {
      return this.setShowMenuOnLeftClick(onLeft)
    }
  }

  const tray = { TrayIcon }

  // ---------------------------------------------------------------------------------------
  // mocks: for a page's own tests, page-local stand-ins for the bridge's call, file-address
  // and metadata members. Nothing here reaches the shell, and the transport never uses the
  // replaced members, so mocking cannot redirect real calls.

  const shellMembers = {
    invoke: bridge.invoke,
    convertFileSrc: bridge.convertFileSrc,
    metadata: bridge.metadata
  }
  const mocked = { handler: null, windows: null }

  function replaceMember(name, value) {
    Object.defineProperty(bridge, name, { value, configurable: true })
  }

  // Mocked windows answer the window and web-view lists; everything else goes to the IPC
  // handler when there is one, otherwise to the shell.
  async function mockedInvoke(cmd, payload = {}, options) {
    if (mocked.windows && cmd === 'plugin:window|get_all_windows') return [...mocked.windows]
    if (mocked.windows && cmd === 'plugin:webview|get_all_webviews') {
      return mocked.windows.map((label) => ({ label, windowLabel: label }))
    }
    if (mocked.handler) return mocked.handler(cmd, payload, options)
    return shellMembers.invoke(cmd, payload, options)
  }

  // handler(cmd, payload, options) answers every call: its result (or a promise of it)
  // settles the call, and a throw rejects it.
  function mockIPC(handler) {
    mocked.handler = handler
    replaceMember('invoke', mockedInvoke)
  }

  // The page pretends to be the window `current`; `others` are the other windows there are.
  function mockWindows(current, ...others) {
    mocked.windows = [current, ...others]
    replaceMember(
      'metadata',
      Object.freeze({
        currentWindow: Object.freeze({ label: current }),
        currentWebview: Object.freeze({ windowLabel: current, label: current })
      })
    )
    replaceMember('invoke', mockedInvoke)
  }

  // File addresses in the form a platform's engine uses: 'windows' reaches custom schemes as
  // http://<scheme>.localhost/, the others as <scheme>://localhost/.
  function mockConvertFileSrc(osName) {
    replaceMember('convertFileSrc', (filePath, protocol = 'asset') => {
      const path = encodeURIComponent(filePath)
      return osName === 'windows' ? `http://${protocol}.localhost/${path}` : `${protocol}://localhost/${path}`
    })
  }

  function clearMocks() {
    mocked.handler = null
    mocked.windows = null
    for (const [name, value] of Object.entries(shellMembers)) replaceMember(name, value)
  }

  const mocks = { clearMocks, mockConvertFileSrc, mockIPC, mockWindows }

  // ---------------------------------------------------------------------------------------

  window.__CASEMENT__ = {
    app: Object.freeze(app),
    core: Object.freeze(core),
    dpi: Object.freeze(dpi),
    event: Object.freeze(event),
    image: Object.freeze(image),
    menu: Object.freeze(menu),
    mocks: Object.freeze(mocks),
    path: Object.freeze(path),
    tray: Object.freeze(tray),
    webview: Object.freeze(webview),
    webviewWindow: Object.freeze(webviewWindow),
    window: Object.freeze(windowNamespace)
  }
})()
