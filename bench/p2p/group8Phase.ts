// Group figures for N = 8 real members: alice and seven others, each with an own host and
// page, the seven alice's contacts (not each other's). Alice makes the group in her form and
// sends from its composer; a send counts until the last member's "message-delivered" reaches
// her page (groupProbe.ts), each member's client having stored the row first.
import type { HeadlessHost } from '../../tests/e2e/lib/headlessHost.js';
import type { Scene } from '../../tests/e2e/lib/scene.js';
import { createGroupInForm, groupRegionSelector } from './groupForm.js';
import { installGroupProbe, reportGroupSends, sendUntilAllDelivered } from './groupProbe.js';
import { connect, startPeer, type Peer } from './peers.js';
import { profiled } from './profiles.js';

const GROUP = 'group of 8';
const NEW_MEMBERS = ['carol', 'dave', 'erin', 'frank', 'grace', 'heidi'];
const SENDS = Number(process.env.KELVORAN_BENCH_GROUP8_SENDS ?? 200);
const WARM_UP_SENDS = 10;
const JOIN_TIMEOUT_MS = 120_000;

/** Waits until the member's core holds the group's key (it joined and opened its invite). */
export async function waitForGroupKey(host: HeadlessHost, groupId: string): Promise<void> {
  const deadline = Date.now() + JOIN_TIMEOUT_MS;
  for (;;) {
    const rows = await host.invoke<{ groupId: string }[]>('db_get_all_group_keys');
    if (rows.some((row) => row.groupId === groupId)) return;
    if (Date.now() > deadline) throw new Error(`a member holds no key of ${groupId}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

/** Starts the six further members (two at a time: each derives an Argon2 key) and connects them. */
async function startMembers(scene: Scene, alice: Peer): Promise<Peer[]> {
  const members: Peer[] = [];
  for (let i = 0; i < NEW_MEMBERS.length; i += 2) {
    members.push(
      ...(await Promise.all(NEW_MEMBERS.slice(i, i + 2).map((name) => startPeer(scene, name)))),
    );
  }
  for (const member of members) await connect(alice, member);
  return members;
}

export async function measureGroup8(scene: Scene, alice: Peer, bob: Peer): Promise<void> {
  const members = [bob, ...(await startMembers(scene, alice))];
  await installGroupProbe(alice.page);
  const groupId = await createGroupInForm(
    alice,
    GROUP,
    members.map((member) => member.name),
  );
  await Promise.all(members.map((member) => waitForGroupKey(member.host, groupId)));

  const region = groupRegionSelector(GROUP);
  const warmUp = Array.from({ length: WARM_UP_SENDS }, (_, i) => `[g8warm-${i}]`);
  await sendUntilAllDelivered(alice.page, warmUp, region, members.length);
  const texts = Array.from({ length: SENDS }, (_, i) => `[g8send-${i}]`);
  const pages = Object.fromEntries([alice, ...members].map((peer) => [peer.name, peer.page]));
  const delivered = await profiled('group8-send', pages, () =>
    sendUntilAllDelivered(alice.page, texts, region, members.length),
  );
  reportGroupSends('group8', delivered, 15);
}
