// Simulated group members for the larger groups: scripted peers (tests/e2e/lib/scriptedPeers.ts)
// in one extra page, each made alice's accepted contact the way a stranger becomes one: it
// sends a contact request through the server and alice presses "accept" in her sidebar. The
// set only grows, so the 32-member phase's members are also the first of the 256.
import type { Locator } from 'playwright-core';
import type { Scene } from '../../tests/e2e/lib/scene.js';
import { ScriptedPeerPage, type ScriptedPeer } from '../../tests/e2e/lib/scriptedPeers.js';
import { PEER_TIMEOUT_MS, type Peer } from './peers.js';

/** Members registered and connected at once: alice's signalling for them is paced by it. */
const BATCH = 16;

function acceptButtons(alice: Peer): Locator {
  return alice.page
    .getByRole('region', { name: 'contact requests', exact: true })
    .getByRole('button', { name: 'accept', exact: true });
}

export class SimulatedMembers {
  private hub: ScriptedPeerPage | null = null;
  private readonly peers: ScriptedPeer[] = [];

  constructor(
    private readonly scene: Scene,
    private readonly alice: Peer,
  ) {}

  /** The page the members live in (started on first use). */
  async page(): Promise<ScriptedPeerPage> {
    this.hub ??= await ScriptedPeerPage.start(this.scene, 'simulated members');
    return this.hub;
  }

  /** The first `count` members, made and accepted as contacts as needed, channels open. */
  async ensure(count: number): Promise<ScriptedPeer[]> {
    const hub = await this.page();
    const alice = this.alice.peerId;
    const added: ScriptedPeer[] = [];
    while (this.peers.length < count) {
      const batch = Math.min(BATCH, count - this.peers.length);
      const peers = await Promise.all(
        Array.from({ length: batch }, (_, i) =>
          hub.addPeer(`member-${String(this.peers.length + i + 1).padStart(3, '0')}`),
        ),
      );
      for (const peer of peers) peer.connectTo(alice);
      await Promise.all(peers.map((peer) => peer.waitForOpen(alice)));
      for (const peer of peers) peer.requestContact(alice);
      this.peers.push(...peers);
      added.push(...peers);
    }
    await this.acceptAll(added);
    return this.peers.slice(0, count);
  }

  /** Alice accepts each request until every one of `peers` has her acceptance. */
  private async acceptAll(peers: readonly ScriptedPeer[]): Promise<void> {
    const alice = this.alice.peerId;
    const accepted = (peer: ScriptedPeer) =>
      peer.received().some((m) => m.from === alice && m.type === 'contact-response');
    await this.alice.page.bringToFront();
    const deadline = Date.now() + PEER_TIMEOUT_MS + peers.length * 1000;
    while (!peers.every(accepted)) {
      if (Date.now() > deadline) {
        const left = peers.filter((peer) => !accepted(peer)).length;
        throw new Error(`${left} simulated members are not alice's contacts`);
      }
      const button = acceptButtons(this.alice).first();
      if (await button.isVisible()) {
        // A row answered meanwhile is gone by the time of the click: try the next.
        await button.click({ timeout: 2_000 }).catch(() => {});
      } else {
        await this.alice.page.waitForTimeout(100);
      }
    }
  }
}
