// A network context for the messaging feature without a network: a set of open peers, a
// switch for whether the channel takes a send, and the record of what was sent.

import type { ChatMessageRow } from '../lib/bridge';
import type { FeatureContext } from '../network/networkFeature';
import type { OutgoingPeerMessage } from '../network/peerEnvelope';
import { RepeatFilter } from '../network/repeatFilter';
import type { SessionRegistry } from '../network/sessionRegistry';

export const LOCAL = 'a'.repeat(64);
export const BOB = 'b'.repeat(64);
export const CAROL = 'c'.repeat(64);

export class FakeMessagingContext {
  readonly open = new Set<string>();
  readonly sent: { peerId: string; message: OutgoingPeerMessage }[] = [];
  /** How many more sends the channel takes; unlimited when null. */
  takes: number | null = null;

  readonly context: FeatureContext;

  constructor(localPeerId: string = LOCAL) {
    const open = this.open;
    const registry = {
      get: (peerId: string) => (open.has(peerId) ? { isOpen: () => true } : undefined),
      session: ({ peerId }: { peerId: string }) =>
        open.has(peerId) ? { isOpen: () => true } : undefined,
      getConnectedPeerIds: () => new Set(open),
    } as unknown as SessionRegistry;
    this.context = {
      connMgr: registry,
      identity: { public_key: localPeerId, fingerprint: '', display_name: 'Ada' },
      localPeerId,
      localDeviceId: null,
      discoveryClient: null,
      contacts: { all: () => [], contactOf: () => undefined },
      repeatFilter: new RepeatFilter(),
      wire: (message) => JSON.stringify(message),
      sendToPeer: (peerId, message) => {
        if (!open.has(peerId)) return false;
        if (this.takes !== null) {
          if (this.takes === 0) return false;
          this.takes -= 1;
        }
        this.sent.push({ peerId, message });
        return true;
      },
      // Every fake peer has one device: its session is the peer.
      sendToSession: (session, message) => this.context.sendToPeer(session.peerId, message),
      sessionAt: () => undefined,
      onPeerVersion: () => {},
      iceServers: [],
    };
  }

  /** The messages of one type sent, in order. */
  sentOf(type: string): OutgoingPeerMessage[] {
    return this.sent.filter((s) => s.message.type === type).map((s) => s.message);
  }
}

let counter = 0;

/** A stored row with increasing IDs unless one is given. */
export function row(fields: Partial<ChatMessageRow> = {}): ChatMessageRow {
  counter += 1;
  return {
    id: `01J${String(counter).padStart(23, '0')}`,
    senderPeerId: BOB,
    senderName: 'Bob',
    recipientPeerId: LOCAL,
    body: 'hi',
    timestamp: 1_700_000_000_000,
    encrypted: false,
    messageType: 'text',
    replyTo: '',
    edited: false,
    editedAt: 0,
    deliveryStatus: 0,
    expiresAt: 0,
    ...fields,
  };
}
