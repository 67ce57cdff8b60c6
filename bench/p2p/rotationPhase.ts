// A 256-member group's key rotation, through the application's own removal path: alice (a
// real host and page) and 255 simulated members (simulatedMembers.ts), every one on an open
// data channel. Alice presses "Remove {name}" and "yes" in the member panel; the application
// asks its core for a new key, then seals it for each remaining member and hands each
// invitation to that member's channel.
//
// The figure runs from the page's request for the new key (`generate_group_key` leaving on its
// bridge socket) to the moment the last member's channel took its invitation with the sealed
// key: "sent" means `RTCDataChannel.send` returned, not that the member has it. A member
// without an open channel would get no invitation then (it gets the key when its channel next
// opens); here none is without one, so all 254 are sealed and sent. After each round the
// removed member is added back (which rotates nothing) for the next round.
import type { Locator } from 'playwright-core';
import type { ScriptedPeer } from '../../tests/e2e/lib/scriptedPeers.js';
import { figure, figureWithin, percentile } from './figures.js';
import { createGroupInForm } from './groupForm.js';
import { installGroupProbe, mainThreadHeld, rotationMarks } from './groupProbe.js';
import { PEER_TIMEOUT_MS, type Peer } from './peers.js';
import { profiled } from './profiles.js';
import type { SimulatedMembers } from './simulatedMembers.js';

const GROUP = 'group of 256';
const OTHERS = 255;
const ROUNDS = Number(process.env.KELVORAN_BENCH_ROTATIONS ?? 5);
const ROUND_TIMEOUT_MS = 60_000;

async function until(what: string, done: () => Promise<boolean>): Promise<void> {
  const deadline = Date.now() + ROUND_TIMEOUT_MS;
  while (!(await done())) {
    if (Date.now() > deadline) throw new Error(`rotation: no ${what} within 60 s`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Every one of `members` holds the same key, other than `old`; answers it. */
async function sharedNewKey(
  members: readonly ScriptedPeer[],
  groupId: string,
  old: string,
): Promise<string> {
  let key = '';
  await until('new key at every member', async () => {
    key = members[0]!.groupKeys.get(groupId) ?? '';
    return key !== old && members.every((member) => member.groupKeys.get(groupId) === key);
  });
  return key;
}

interface Rotation {
  /** From the key request to the last sealed invite handed to its channel. */
  ms: number;
  /** Of that, held by long animation frames, and of those spent drawing. */
  held: number;
  drawing: number;
}

/** Removes `member` in the panel and times the new key's way to the last member's channel. */
async function rotateOnce(
  alice: Peer,
  panel: Locator,
  member: ScriptedPeer,
  invites: number,
): Promise<Rotation> {
  const before = await rotationMarks(alice.page);
  await panel.getByRole('button', { name: `Remove ${member.name}`, exact: true }).click();
  await profiled(`rotation-${member.name}`, { alice: alice.page }, async () => {
    await panel.getByRole('button', { name: 'yes', exact: true }).click();
    await until('sealed invitation to every member', async () => {
      const marks = await rotationMarks(alice.page);
      return (
        marks.keyRequests.length > before.keyRequests.length &&
        marks.invites.length - before.invites.length >= invites
      );
    });
  });
  const marks = await rotationMarks(alice.page);
  const start = marks.keyRequests[before.keyRequests.length]!;
  const sent = marks.invites.slice(before.invites.length);
  if (sent.length !== invites) throw new Error(`${sent.length} sealed invitations, not ${invites}`);
  const end = Math.max(...sent);
  return { ms: end - start, ...mainThreadHeld(marks.longFrames, start, end) };
}

async function addBack(panel: Locator, member: ScriptedPeer): Promise<void> {
  await panel.getByRole('button', { name: '+ add member', exact: true }).click();
  await panel
    .getByRole('combobox', { name: 'Add member', exact: true })
    .selectOption(member.peerId);
  await panel
    .getByRole('button', { name: `Remove ${member.name}`, exact: true })
    .waitFor({ timeout: PEER_TIMEOUT_MS });
}

export async function measureRotation(alice: Peer, simulated: SimulatedMembers): Promise<void> {
  const members = await simulated.ensure(OTHERS);
  await installGroupProbe(alice.page);
  const groupId = await createGroupInForm(
    alice,
    GROUP,
    members.map((member) => member.name),
  );
  await Promise.all(members.map((member) => member.waitForGroupKey(groupId)));
  let key = members[0]!.groupKeys.get(groupId)!;

  const view = alice.page.getByRole('region', { name: `Group ${GROUP}`, exact: true });
  await view.getByRole('button', { name: `${OTHERS + 1} members`, exact: true }).click();
  const panel = view.getByRole('region', { name: 'Members', exact: true });
  const rotations: Rotation[] = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const removed = members[round]!;
    const staying = members.filter((member) => member !== removed);
    rotations.push(await rotateOnce(alice, panel, removed, staying.length));
    key = await sharedNewKey(staying, groupId, key);
    if (removed.groupKeys.get(groupId) === key)
      throw new Error('the removed member has the new key');
    await addBack(panel, removed);
    await until('the key at the member added back', async () =>
      Promise.resolve(removed.groupKeys.get(groupId) === key),
    );
  }
  const times = rotations.map((rotation) => rotation.ms);
  figure('p2p.group256_rotations', times.length, 'rotations');
  figureWithin('p2p.group256_rotation', percentile(times, 50), 120, 'ms');
  figure('p2p.group256_rotation_max', Math.max(...times), 'ms');
  // Where the page's main thread went meanwhile: frames of 50 ms or more, and their drawing.
  const median = (pick: (rotation: Rotation) => number) => percentile(rotations.map(pick), 50);
  figure(
    'p2p.group256_rotation_long_frames_p50',
    median((r) => r.held),
    'ms',
  );
  figure(
    'p2p.group256_rotation_drawing_p50',
    median((r) => r.drawing),
    'ms',
  );
}
