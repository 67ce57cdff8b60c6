// The one door for desktop notifications and sounds. The notifications feature fills these in;
// until then they do nothing.

export function notifyNewMessage(_title: string, _body: string, _conversationId: string): void {}

export function notifyContactRequest(_peerId: string, _displayName: string): void {}

export function notifyContactAccepted(_peerId: string, _displayName: string): void {}

export function playMessageSound(): void {}
