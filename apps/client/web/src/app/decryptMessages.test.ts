import { afterEach, describe, expect, it } from 'vitest';
import { setTransport, type CommandArgs } from '../lib/bridge';
import type { ChatMessage } from '../messaging/messageStore';
import { deferred, FakeCore } from '../test/fakeCore';
import { BOB, CAROL, LOCAL } from '../test/fakeMessaging';
import { decryptMessages } from './decryptMessages';

const KEYS: Record<string, string> = { [BOB]: 'b-key' };

function sealed(id: string, sender: string, recipient: string, encrypted = true): ChatMessage {
  return {
    id,
    senderPeerId: sender,
    senderName: '',
    recipientPeerId: recipient,
    body: `sealed-${id}`,
    timestamp: 1,
    encrypted,
    messageType: 'text',
  };
}

/** A plaintext cache that records what was stored. */
function cache(known: Record<string, string> = {}) {
  const plaintexts = new Map(Object.entries(known));
  return {
    plaintexts,
    plaintextOf: (message: ChatMessage) => plaintexts.get(message.id),
    storePlaintext: (message: ChatMessage, plaintext: string) => {
      plaintexts.set(message.id, plaintext);
    },
  };
}

describe('decryptMessages', () => {
  afterEach(() => setTransport(null));

  it('asks for every body at once, in the given order, and stores each answer with its message when they come back out of order', async () => {
    const answers = new Map<string, ReturnType<typeof deferred<string>>>();
    const core = new FakeCore({
      decrypt_from_peer: (args: CommandArgs) => {
        const answer = deferred<string>();
        answers.set(String(args.ciphertextHex), answer);
        return answer.promise;
      },
    });
    const store = cache();
    const newestFirst = [
      sealed('03', BOB, LOCAL),
      sealed('02', LOCAL, BOB),
      sealed('01', BOB, LOCAL),
    ];
    const done = decryptMessages(store, (peer) => KEYS[peer], LOCAL, newestFirst);
    await Promise.resolve();

    expect(core.calls.map((call) => call.args)).toEqual(
      newestFirst.map((message) => ({
        remoteX25519PublicHex: 'b-key',
        remotePeerId: BOB,
        ciphertextHex: message.body,
      })),
    );
    answers.get('sealed-01')!.resolve('one');
    answers.get('sealed-03')!.resolve('three');
    answers.get('sealed-02')!.resolve('two');
    await done;
    expect(Object.fromEntries(store.plaintexts)).toEqual({
      '01': 'one',
      '02': 'two',
      '03': 'three',
    });
  });

  it('skips plain, already opened and keyless messages, and keeps going past a body the core cannot open', async () => {
    const core = new FakeCore({
      decrypt_from_peer: (args: CommandArgs) => {
        if (args.ciphertextHex === 'sealed-bad') throw new Error('decryption failed');
        return `open ${String(args.ciphertextHex)}`;
      },
    });
    const store = cache({ known: 'already' });
    await decryptMessages(store, (peer) => KEYS[peer], LOCAL, [
      sealed('plain', BOB, LOCAL, false),
      sealed('known', BOB, LOCAL),
      sealed('carol', CAROL, LOCAL),
      sealed('bad', BOB, LOCAL),
      sealed('good', LOCAL, BOB),
    ]);

    expect(core.calls.map((call) => call.args.ciphertextHex)).toEqual([
      'sealed-bad',
      'sealed-good',
    ]);
    expect(Object.fromEntries(store.plaintexts)).toEqual({
      known: 'already',
      good: 'open sealed-good',
    });
  });
});
