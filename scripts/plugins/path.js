// Path plugin: the operating system's path separator and path-list delimiter.
'use strict'

Object.defineProperty(window.__CASEMENT_BRIDGE__.plugins, 'path', {
  value: Object.freeze({ sep: __CASEMENT_PATH_SEP__, delimiter: __CASEMENT_PATH_DELIMITER__ })
})
