// What the sidebar lists, as plain rows its container fills from the stores.

import type { PresenceDot } from '../common/Avatar';

export type NodeState = 'connected' | 'switching' | 'idle';

export interface NodeRow {
  readonly url: string;
  readonly peerCount: number;
  readonly state: NodeState;
}

export interface RequestRow {
  readonly peerId: string;
  readonly name: string;
}

export interface ContactRow {
  readonly peerId: string;
  /** The display name, the known name, or "Unknown (…)"; for the user, the own name or "me". */
  readonly name: string;
  readonly presence: PresenceDot;
  readonly isBot: boolean;
  readonly unread: number;
  /** The user's own peer ID as a contact: always online. */
  readonly isSelf: boolean;
}

export interface LocalPeer {
  readonly peerId: string;
  readonly displayName: string;
  readonly fingerprint: string;
}

/** A server URL as listed: without its ws:// or wss:// prefix. */
export function nodeLabel(url: string): string {
  return url.replace(/^wss?:\/\//i, '');
}

/** The contact's line in the list. */
export function contactLabel(row: ContactRow): string {
  if (row.isSelf) return `${row.name} (you)`;
  if (row.presence === 'offline') return `${row.name} (offline)`;
  if (row.presence === 'away') return `${row.name} (away)`;
  return row.name;
}

/** "Unknown (" and the last six characters of the ID, for a peer without a known name. */
export function unknownPeerLabel(peerId: string): string {
  return `Unknown (${peerId.slice(-6)})`;
}
