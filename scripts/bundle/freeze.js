// Included only when prototype freezing is on: no page script can add to or change what
// every plain object inherits.
Object.freeze(Object.prototype)
