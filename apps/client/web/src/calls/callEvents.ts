// The call-event record: each side's own note of how a call ended, written into the
// conversation and never sent to the peer.

import type { ChatMessage } from '../messaging/chatMessage';
import type { ChangeSource } from '../lib/store';
import type { CallDirection, CallMediaType } from './callState';

export const CALL_EVENT_TYPE = 'call-event';

export type CallEventKind = 'completed' | 'missed' | 'declined' | 'cancelled' | 'dropped';

export interface CallEventBody {
  readonly callType: CallMediaType;
  readonly event: CallEventKind;
  readonly direction: CallDirection;
  readonly durationMs: number | null;
}

/** The part of the message store the records need. */
export interface CallRecordStore {
  createMessage(
    senderPeerId: string,
    senderName: string,
    recipientPeerId: string,
    body: string,
    encrypted?: boolean,
    messageType?: string,
  ): ChatMessage;
  addMessage(message: ChatMessage, source?: ChangeSource): boolean;
}

export interface CallEventAuthor {
  readonly peerId: string;
  readonly displayName: string;
}

/** Writes the record from this side to the other peer, unencrypted, as a local change. */
export function recordCallEvent(
  store: CallRecordStore,
  author: CallEventAuthor,
  otherPeerId: string,
  body: CallEventBody,
): ChatMessage {
  const message = store.createMessage(
    author.peerId,
    author.displayName,
    otherPeerId,
    JSON.stringify(body),
    false,
    CALL_EVENT_TYPE,
  );
  store.addMessage(message, 'local');
  return message;
}
