// Group figures for N = 32: alice (a real host and page) and 31 simulated members in one
// extra page (simulatedMembers.ts), each on a real data channel of its own. Alice makes the
// group in her form, which seals the key for each member; each member opens its key from the
// invitation, and for every chat checks it, opens its body with a core and answers
// "message-delivered". A send counts from Enter to the 31st receipt in alice's page.
import { createGroupInForm, groupRegionSelector } from './groupForm.js';
import { installGroupProbe, reportGroupSends, sendUntilAllDelivered } from './groupProbe.js';
import type { Peer } from './peers.js';
import { profiled } from './profiles.js';
import type { SimulatedMembers } from './simulatedMembers.js';

const GROUP = 'group of 32';
const OTHERS = 31;
const SENDS = Number(process.env.KELVORAN_BENCH_GROUP32_SENDS ?? 200);
const WARM_UP_SENDS = 10;

export async function measureGroup32(alice: Peer, simulated: SimulatedMembers): Promise<void> {
  const members = await simulated.ensure(OTHERS);
  const hub = await simulated.page();
  await installGroupProbe(alice.page);
  const groupId = await createGroupInForm(
    alice,
    GROUP,
    members.map((member) => member.name),
  );
  await Promise.all(members.map((member) => member.waitForGroupKey(groupId)));

  const region = groupRegionSelector(GROUP);
  const before = await hub.tally();
  const warmUp = Array.from({ length: WARM_UP_SENDS }, (_, i) => `[g32warm-${i}]`);
  await sendUntilAllDelivered(alice.page, warmUp, region, OTHERS);
  const texts = Array.from({ length: SENDS }, (_, i) => `[g32send-${i}]`);
  const delivered = await profiled('group32-send', { alice: alice.page, members: hub.page }, () =>
    sendUntilAllDelivered(alice.page, texts, region, OTHERS),
  );

  // Every member opened every chat to the text typed; none was refused.
  const after = await hub.tally();
  const expected = (WARM_UP_SENDS + SENDS) * OTHERS;
  if (after.answered - before.answered !== expected || after.refused !== before.refused) {
    throw new Error(
      `members answered ${after.answered - before.answered} of ${expected} chats, ` +
        `refused ${after.refused - before.refused}`,
    );
  }
  const last = texts.at(-1);
  const unread = members.filter((member) => after.latest[member.peerId] !== last);
  if (unread.length > 0) throw new Error(`${unread.length} members opened another last text`);

  reportGroupSends('group32', delivered, 25);
}
