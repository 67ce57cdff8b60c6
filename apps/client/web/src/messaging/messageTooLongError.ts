import { MAX_BODY_CHARS } from './chatChecks';

/** A text over the body bound; nothing was stored or sent. */
export class MessageTooLongError extends Error {
  constructor(readonly length: number) {
    super(`Message body is too long (${length} characters, max ${MAX_BODY_CHARS})`);
    this.name = 'MessageTooLongError';
  }
}
