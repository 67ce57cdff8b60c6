// Opening sealed bodies for display, a few rows at a time: the views ask only for the rows
// they draw and a margin, newest first, so a long history is never decrypted whole.

import { invoke } from '../lib/bridge';
import { createLogger } from '../lib/logger';
import type { ChatMessage, MessageStore } from '../messaging/messageStore';

const log = createLogger('crypto');

/**
 * Decrypts each sealed message into the store's plaintext cache (which also indexes it for
 * search). The calls go out together, in the given order, so the core's workers open them
 * side by side instead of one bridge round trip after another; settles once all have. A
 * message without a key for its counterpart, or one the core cannot open, keeps its stored
 * text.
 */
export async function decryptMessages(
  store: Pick<MessageStore, 'plaintextOf' | 'storePlaintext'>,
  keyOf: (peerId: string) => string | undefined,
  localPeerId: string,
  messages: readonly ChatMessage[],
): Promise<void> {
  const opened: Promise<void>[] = [];
  for (const message of messages) {
    if (!message.encrypted || store.plaintextOf(message) !== undefined) continue;
    const counterpart =
      message.senderPeerId === localPeerId ? message.recipientPeerId : message.senderPeerId;
    const key = keyOf(counterpart);
    if (key === undefined) continue;
    opened.push(
      invoke('decrypt_from_peer', {
        remoteX25519PublicHex: key,
        remotePeerId: counterpart,
        ciphertextHex: message.body,
      }).then(
        (plaintext) => store.storePlaintext(message, plaintext),
        () => log.warn('failed to decrypt message'),
      ),
    );
  }
  await Promise.all(opened);
}
