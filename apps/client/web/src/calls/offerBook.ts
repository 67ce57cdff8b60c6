// Who rang when: a peer ringing more than `MAX_OFFERS_PER_WINDOW` times within
// `OFFER_WINDOW_MS` is refused, so a peer cannot ring without pause. Bounded: peers with no
// offer in the window are forgotten, and at most `MAX_PEERS` are remembered.

import { MAX_OFFERS_PER_WINDOW, OFFER_WINDOW_MS } from './callTiming';

const MAX_PEERS = 500;

export class OfferBook {
  private readonly offers = new Map<string, number[]>();

  /** Records an offer from the peer now; answers whether it is within the budget. */
  take(peerId: string, now: number): boolean {
    const recent = (this.offers.get(peerId) ?? []).filter((at) => now - at < OFFER_WINDOW_MS);
    recent.push(now);
    this.offers.delete(peerId);
    this.offers.set(peerId, recent.slice(-MAX_OFFERS_PER_WINDOW - 1));
    if (this.offers.size > MAX_PEERS) this.prune(now);
    return recent.length <= MAX_OFFERS_PER_WINDOW;
  }

  private prune(now: number): void {
    for (const [peerId, times] of this.offers) {
      if (times.every((at) => now - at >= OFFER_WINDOW_MS)) this.offers.delete(peerId);
    }
    while (this.offers.size > MAX_PEERS) {
      this.offers.delete(this.offers.keys().next().value as string);
    }
  }
}
