import { useCallback, useEffect, useRef, useState } from 'react';
import type { ChatMessage, MessageStore } from '../../messaging/messageStore';

/** Rows decrypted beyond the drawn window on either side. */
export const DECRYPT_MARGIN_ROWS = 20;
/**
 * Sealed bodies are handed over in batches of this many, newest first, and each batch is
 * shown as soon as it is open: the last screen need not wait for the whole margin.
 */
export const DECRYPT_BATCH_ROWS = 16;
/** Shown while a sealed body is being opened. */
const PENDING_TEXT = '…';

/**
 * Opens sealed bodies only for the drawn rows and a margin around them, newest first, and
 * answers each message's text: the plaintext once known, "…" while it is being opened, the
 * stored text when opening failed under the current key version (a new key may open it).
 */
export function useWindowDecryption({
  conversation,
  store,
  keyVersion,
  decrypt,
}: {
  conversation: readonly ChatMessage[];
  store: Pick<MessageStore, 'plaintextOf'>;
  /** Moves whenever a key that may open a body arrives. */
  keyVersion: number;
  /** Tries the given sealed messages; resolves once all were tried. */
  decrypt(messages: readonly ChatMessage[]): Promise<void>;
}): {
  textOf(message: ChatMessage): string;
  onWindowChange(start: number, end: number): void;
} {
  // Replaced whenever sealed bodies were tried, so the rows are built again. A failure counts
  // only under the key version it was tried with.
  const [failed, setFailed] = useState<ReadonlyMap<string, number>>(new Map());
  const decrypting = useRef(new Set<string>());
  const windowRef = useRef<[number, number]>([0, 0]);

  const textOf = useCallback(
    (message: ChatMessage): string => {
      if (!message.encrypted) return message.body;
      const plaintext = store.plaintextOf(message);
      if (plaintext !== undefined) return plaintext;
      return failed.get(message.id) === keyVersion ? message.body : PENDING_TEXT;
    },
    [store, failed, keyVersion],
  );

  const decryptWindow = useCallback(() => {
    const [start, end] = windowRef.current;
    const from = Math.max(0, start - DECRYPT_MARGIN_ROWS);
    const to = Math.min(conversation.length, end + DECRYPT_MARGIN_ROWS);
    const wanted: ChatMessage[] = [];
    for (let i = to - 1; i >= from; i -= 1) {
      const message = conversation[i];
      if (!message || !message.encrypted || decrypting.current.has(message.id)) continue;
      if (store.plaintextOf(message) !== undefined) continue;
      if (failed.get(message.id) === keyVersion) continue;
      wanted.push(message);
    }
    if (wanted.length === 0) return;
    for (const message of wanted) decrypting.current.add(message.id);
    for (let at = 0; at < wanted.length; at += DECRYPT_BATCH_ROWS) {
      const batch = wanted.slice(at, at + DECRYPT_BATCH_ROWS);
      void decrypt(batch).then(() => {
        for (const message of batch) decrypting.current.delete(message.id);
        setFailed((current) => {
          const next = new Map(current);
          for (const message of batch) {
            if (store.plaintextOf(message) === undefined) next.set(message.id, keyVersion);
            else next.delete(message.id);
          }
          return next;
        });
      });
    }
  }, [conversation, store, decrypt, failed, keyVersion]);

  const onWindowChange = useCallback(
    (start: number, end: number) => {
      windowRef.current = [start, end];
      decryptWindow();
    },
    [decryptWindow],
  );
  // New rows, and new keys (a failed body may open now), are tried again.
  useEffect(() => decryptWindow(), [decryptWindow]);

  return { textOf, onWindowChange };
}
