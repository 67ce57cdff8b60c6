// Group messages of one peer are handled one after another, in the order they arrived: the
// dispatcher starts each handler as its message comes, so two invites whose keys are opened
// by the core could otherwise finish in either order and leave the older key in place.

import { KeyedChain } from '../lib/keyedChain';

/** Messages of one peer waiting their turn beyond this many are dropped. */
export const MAX_PENDING_PER_PEER = 64;

export class ArrivalQueue {
  private readonly chain = new KeyedChain();
  private readonly pending = new Map<string, number>();

  /** Runs `task` after the peer's earlier ones; false (and nothing run) when too many wait. */
  enqueue(peerId: string, task: () => Promise<void>): boolean {
    const waiting = this.pending.get(peerId) ?? 0;
    if (waiting >= MAX_PENDING_PER_PEER) return false;
    this.pending.set(peerId, waiting + 1);
    void this.chain
      .run(peerId, task)
      .catch(() => {})
      .finally(() => {
        const left = (this.pending.get(peerId) ?? 1) - 1;
        if (left === 0) this.pending.delete(peerId);
        else this.pending.set(peerId, left);
      });
    return true;
  }

  /** Settles once every task queued so far has run. */
  idle(): Promise<void> {
    return this.chain.idle();
  }
}
