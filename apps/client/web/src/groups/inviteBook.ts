// How many new groups each peer brought lately: an accepted contact may still make this side
// join at most so many groups an hour.

export const MAX_NEW_GROUPS_PER_HOUR = 20;
export const INVITE_WINDOW_MS = 60 * 60 * 1000;

export class InviteBook {
  private readonly joins = new Map<string, number[]>();

  constructor(private readonly now: () => number) {}

  /** Whether the peer may bring one more group now; counts it when so. */
  take(peerId: string): boolean {
    const since = this.now() - INVITE_WINDOW_MS;
    const recent = (this.joins.get(peerId) ?? []).filter((at) => at > since);
    if (recent.length >= MAX_NEW_GROUPS_PER_HOUR) {
      this.joins.set(peerId, recent);
      return false;
    }
    recent.push(this.now());
    this.joins.set(peerId, recent);
    return true;
  }
}
