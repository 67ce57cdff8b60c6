// Long sealed conversations written into a host's database through its bridge, row by row as
// the application writes them, then stored with `db_add_message`; the own rows marked read.
// A direct row is sealed by its sender's core for the other side (`encrypt_for_peer`); a group
// row under the group key (`encrypt_group_message`), with the group ID as recipient.
import type { HeadlessHost } from '../../tests/e2e/lib/headlessHost.js';
import { ulidAt } from './ulid.js';

export interface Party {
  host: HeadlessHost;
  peerId: string;
  name: string;
  x25519: string;
}

const WORDS = [
  'river',
  'lantern',
  'copper',
  'meadow',
  'signal',
  'harbour',
  'orchard',
  'pebble',
  'thunder',
  'velvet',
  'quartz',
  'saffron',
  'glacier',
  'ember',
  'willow',
  'canyon',
];

/** The text of history row `n`: a marker, then a length that varies from row to row. */
export function historyText(n: number): string {
  const words: string[] = [];
  const count = 3 + ((n * 7919) % 29);
  for (let i = 0; i < count; i += 1) words.push(WORDS[(n + i * 13) % WORDS.length]!);
  return `history #${n}: ${words.join(' ')}`;
}

/** Runs `task(i)` for i in [0, count) with at most `width` running at once. */
async function inParallel(count: number, width: number, task: (i: number) => Promise<void>) {
  let next = 0;
  await Promise.all(
    Array.from({ length: width }, async () => {
      while (next < count) await task(next++);
    }),
  );
}

/**
 * Writes `count` sealed rows between `owner` (whose database takes them) and `other`,
 * alternating senders, one minute apart, ending `endsBefore` ms.
 */
export async function fillSealedConversation(
  owner: Party,
  other: Party,
  count: number,
  endsBefore: number,
): Promise<void> {
  await fillRows(owner, other, count, endsBefore, 'own', async (sender, n) => {
    const recipient = sender === owner ? other : owner;
    const body = await sender.host.invoke<string>('encrypt_for_peer', {
      remoteX25519PublicHex: recipient.x25519,
      remotePeerId: recipient.peerId,
      plaintext: historyText(n),
    });
    return { body, recipientPeerId: recipient.peerId };
  });
}

/**
 * Writes `count` rows of the group `groupId` into `owner`'s database, alternating senders
 * `owner` and `other`, each sealed by `owner`'s core under `keyHex`, one minute apart, ending
 * `endsBefore` ms.
 */
export async function fillGroupConversation(
  owner: Party,
  other: Party,
  groupId: string,
  keyHex: string,
  count: number,
  endsBefore: number,
): Promise<void> {
  // An old group conversation, read through: opening it owes no receipts.
  await fillRows(owner, other, count, endsBefore, 'all', async (_sender, n) => {
    const body = await owner.host.invoke<string>('encrypt_group_message', {
      keyHex,
      plaintext: historyText(n),
    });
    return { body, recipientPeerId: groupId };
  });
}

type Seal = (sender: Party, n: number) => Promise<{ body: string; recipientPeerId: string }>;

async function fillRows(
  owner: Party,
  other: Party,
  count: number,
  endsBefore: number,
  markedRead: 'own' | 'all',
  seal: Seal,
): Promise<void> {
  const first = endsBefore - count * 60_000;
  const readIds: string[] = [];
  await inParallel(count, 16, async (n) => {
    const sender = n % 2 === 0 ? owner : other;
    const { body, recipientPeerId } = await seal(sender, n);
    const timestamp = first + n * 60_000;
    const id = ulidAt(timestamp, n);
    await owner.host.invoke('db_add_message', {
      message: {
        id,
        senderPeerId: sender.peerId,
        senderName: sender.name,
        recipientPeerId,
        body,
        timestamp,
        encrypted: true,
        messageType: 'text',
      },
    });
    if (sender === owner || markedRead === 'all') readIds.push(id);
  });
  for (let i = 0; i < readIds.length; i += 1000) {
    await owner.host.invoke('db_mark_delivered_batch', {
      ids: readIds.slice(i, i + 1000),
      status: 3,
    });
  }
}
