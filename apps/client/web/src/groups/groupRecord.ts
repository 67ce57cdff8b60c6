// A group as this side holds it, and the shape checks its fields get when a peer sends one.

import { isNonEmptyString, isRecord, isString } from '../network/fieldChecks';

/** A group names at most this many members, the creator included. */
export const MAX_GROUP_MEMBERS = 256;
/** A received name may be this long; the views cut it shorter. */
export const MAX_GROUP_NAME_CHARS = 1000;
/** The new-group form takes a trimmed name of 1 to this many characters. */
export const MAX_NEW_GROUP_NAME_CHARS = 100;

export interface Group {
  /** A ULID drawn by the creator. */
  readonly id: string;
  readonly name: string;
  /** Every member, the creator included; the creator first at creation. */
  readonly members: readonly string[];
  /** Absent for groups made without one; stored as an empty text. */
  readonly creatorPeerId?: string;
  /** Seconds, as the core stores it; absent until read back from the core. */
  readonly createdAt?: number;
}

const ULID = /^[0-9A-HJKMNP-TV-Z]{26}$/;
const PEER_ID = /^[0-9a-f]{64}$/;

export function isUlid(value: unknown): value is string {
  return typeof value === 'string' && ULID.test(value);
}

/** A peer ID as this side writes them: 64 lower-case hex characters. */
export function isPeerId(value: unknown): value is string {
  return typeof value === 'string' && PEER_ID.test(value);
}

/**
 * A received group record, or null when any field is out of bounds: a ULID `id` (an ID that
 * named a peer would file that peer's direct messages under the group), a name of 1 to 1000
 * characters, 1 to 256 distinct peer IDs that include the sender, and a creator that is
 * absent, empty or a peer ID.
 */
export function readGroupRecord(value: unknown, sender: string): Group | null {
  if (!isRecord(value)) return null;
  const { id, name, members, creatorPeerId } = value;
  if (!isUlid(id) || !isNonEmptyString(name) || name.length > MAX_GROUP_NAME_CHARS) return null;
  if (!Array.isArray(members) || members.length === 0 || members.length > MAX_GROUP_MEMBERS) {
    return null;
  }
  if (!members.every(isPeerId) || new Set(members).size !== members.length) return null;
  if (!members.includes(sender)) return null;
  if (creatorPeerId !== undefined && creatorPeerId !== null) {
    if (!isString(creatorPeerId) || (creatorPeerId !== '' && !isPeerId(creatorPeerId))) {
      return null;
    }
  }
  return {
    id,
    name,
    members: [...members],
    ...(isNonEmptyString(creatorPeerId) ? { creatorPeerId } : {}),
  };
}

/** The record as it travels in an invite. */
export function wireGroup(group: Group): Record<string, unknown> {
  return {
    id: group.id,
    name: group.name,
    members: [...group.members],
    ...(group.creatorPeerId !== undefined ? { creatorPeerId: group.creatorPeerId } : {}),
    ...(group.createdAt !== undefined ? { createdAt: group.createdAt } : {}),
  };
}

export function isMember(group: Group | undefined, peerId: string): boolean {
  return group?.members.includes(peerId) ?? false;
}
