// Conversation keys and the ID-ordered arrays they index.

/** Two peers' conversation: both IDs, the smaller (plain string order) first. */
export function conversationKey(peerA: string, peerB: string): string {
  return peerA < peerB ? `${peerA}:${peerB}` : `${peerB}:${peerA}`;
}

export function groupConversationKey(groupId: string): string {
  return `group:${groupId}`;
}

/** The first position whose ID is not less than `id`. */
export function lowerBound(messages: readonly { id: string }[], id: string): number {
  let low = 0;
  let high = messages.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if ((messages[mid]?.id ?? id) < id) low = mid + 1;
    else high = mid;
  }
  return low;
}

export function insertById<M extends { id: string }>(messages: M[], message: M): void {
  // Most messages are the newest of their list: no search for them.
  const last = messages[messages.length - 1];
  if (last === undefined || last.id < message.id) {
    messages.push(message);
    return;
  }
  const at = lowerBound(messages, message.id);
  if (at === messages.length) messages.push(message);
  else messages.splice(at, 0, message);
}

/**
 * Both lists in one, in ID order: `messages` and `added` are each in ID order and share no ID.
 * Linear, for adding many at once where inserting one by one would move the list each time.
 */
export function mergeById<M extends { id: string }>(
  messages: readonly M[],
  added: readonly M[],
): M[] {
  const merged: M[] = new Array<M>(messages.length + added.length);
  let i = 0;
  let j = 0;
  let k = 0;
  while (i < messages.length && j < added.length) {
    const a = messages[i]!;
    const b = added[j]!;
    if (a.id < b.id) {
      merged[k++] = a;
      i += 1;
    } else {
      merged[k++] = b;
      j += 1;
    }
  }
  while (i < messages.length) merged[k++] = messages[i++]!;
  while (j < added.length) merged[k++] = added[j++]!;
  return merged;
}
