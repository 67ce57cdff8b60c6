// What a key press in the composer means. Pure, so the rules are tested without a browser.

export type ComposerKeyAction = 'send' | 'cancel-reply' | 'edit-last' | null;

export interface ComposerKeyInput {
  key: string;
  shiftKey: boolean;
  /** An input method is composing text; Enter then belongs to it. */
  isComposing: boolean;
  text: string;
  replying: boolean;
}

/** Enter sends (Shift+Enter breaks the line), Escape drops the reply, Up in an empty composer edits. */
export function composerKeyAction(input: ComposerKeyInput): ComposerKeyAction {
  if (input.isComposing) return null;
  switch (input.key) {
    case 'Enter':
      return input.shiftKey ? null : 'send';
    case 'Escape':
      return input.replying ? 'cancel-reply' : null;
    case 'ArrowUp':
      return input.text === '' ? 'edit-last' : null;
    default:
      return null;
  }
}

export const MAX_MESSAGE_LENGTH = 5000;
/** The counter shows from this length on. */
export const COUNTER_FROM = 4500;

/** The text to send, or null when there is nothing to send or it is too long. */
export function sendableText(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '' || trimmed.length > MAX_MESSAGE_LENGTH) return null;
  return trimmed;
}
