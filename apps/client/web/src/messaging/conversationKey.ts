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
  const at = lowerBound(messages, message.id);
  if (at === messages.length) messages.push(message);
  else messages.splice(at, 0, message);
}
