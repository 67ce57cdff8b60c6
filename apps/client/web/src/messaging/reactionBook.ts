// The reactions in memory: message ID to emoji to the peers that reacted with it. Empty
// entries are removed, so a message without reactions has no entry.

export class ReactionBook {
  private readonly byMessage = new Map<string, Map<string, Set<string>>>();

  has(messageId: string, emoji: string, peerId: string): boolean {
    return this.byMessage.get(messageId)?.get(emoji)?.has(peerId) ?? false;
  }

  /** Emoji to the reacting peers, or null when the message has none. */
  of(messageId: string): Map<string, string[]> | null {
    const byEmoji = this.byMessage.get(messageId);
    if (!byEmoji) return null;
    return new Map([...byEmoji].map(([emoji, peers]) => [emoji, [...peers]]));
  }

  /** How many different emoji the peer has on the message. */
  countOf(messageId: string, peerId: string): number {
    let count = 0;
    for (const peers of this.byMessage.get(messageId)?.values() ?? []) {
      if (peers.has(peerId)) count += 1;
    }
    return count;
  }

  /** False when the reaction was there already. */
  add(messageId: string, emoji: string, peerId: string): boolean {
    let byEmoji = this.byMessage.get(messageId);
    if (!byEmoji) {
      byEmoji = new Map();
      this.byMessage.set(messageId, byEmoji);
    }
    let peers = byEmoji.get(emoji);
    if (!peers) {
      peers = new Set();
      byEmoji.set(emoji, peers);
    }
    if (peers.has(peerId)) return false;
    peers.add(peerId);
    return true;
  }

  /** False when the reaction was not there. */
  remove(messageId: string, emoji: string, peerId: string): boolean {
    const byEmoji = this.byMessage.get(messageId);
    const peers = byEmoji?.get(emoji);
    if (!byEmoji || !peers?.delete(peerId)) return false;
    if (peers.size === 0) byEmoji.delete(emoji);
    if (byEmoji.size === 0) this.byMessage.delete(messageId);
    return true;
  }

  /** Forgets the message's reactions; answers whether it had any. */
  delete(messageId: string): boolean {
    return this.byMessage.delete(messageId);
  }

  clear(): void {
    this.byMessage.clear();
  }
}
