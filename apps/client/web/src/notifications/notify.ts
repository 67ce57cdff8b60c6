// The one way the web layer asks for a notification or a sound. The notifications feature
// fills these in; until then they do nothing.

export function notifyContactRequest(_peerId: string, _name: string): void {}

export function notifyContactAccepted(_peerId: string, _name: string): void {}
