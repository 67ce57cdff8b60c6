// A feature context over a real session registry of fake sessions, for testing one feature's
// handlers and steps without the NetworkService.

import { vi } from 'vitest';
import type { IdentityInfo } from '../lib/bridge';
import type { ContactDirectory, FeatureContext } from '../network/networkFeature';
import { wire } from '../network/peerEnvelope';
import type { PeerSessionHandlers, SignalSender } from '../network/peerSession';
import { RepeatFilter } from '../network/repeatFilter';
import { SessionRegistry } from '../network/sessionRegistry';
import { FakeDiscoveryClient, FakeSession } from './fakeNetwork';

export interface FakeFeatureContext extends FeatureContext {
  readonly discovery: FakeDiscoveryClient;
  /** Opens a session with the peer's device (the peer's only one by default), channel open. */
  openChannel(peerId: string, deviceId?: string): FakeSession;
  closeChannel(peerId: string, deviceId?: string): void;
  /** Every peer message sent, with its peer, parsed, in order. */
  sent(): { to: string; message: Record<string, unknown> }[];
  setIdentity(identity: IdentityInfo | null): void;
  withoutDiscovery(): void;
}

/** Makes the context's sessions; plain `FakeSession`s by default. */
export type FakeSessionMaker = (
  peerId: string,
  sendSignal: SignalSender,
  handlers: PeerSessionHandlers,
) => FakeSession;

export function fakeFeatureContext(
  localPeerId: string,
  displayName: string,
  contacts: ContactDirectory = { all: () => [], contactOf: () => undefined },
  makeSession: FakeSessionMaker = (peerId, sendSignal, handlers) =>
    new FakeSession(peerId, sendSignal, handlers, []),
): FakeFeatureContext {
  const sessions: FakeSession[] = [];
  const registry = new SessionRegistry({
    createSession: ({ peerId }, sendSignal, handlers) => {
      const session = makeSession(peerId, sendSignal, handlers);
      sessions.push(session);
      return session;
    },
    onConnectionsChanged: () => {},
  });
  const noHandlers = {
    onOpen: () => {},
    onClose: () => {},
    onMessage: () => {},
    onTrack: () => {},
  };
  let identity: IdentityInfo | null = {
    public_key: localPeerId,
    fingerprint: localPeerId.slice(-6),
    display_name: displayName,
  };
  const discovery = new FakeDiscoveryClient(localPeerId, displayName, {}, null);
  let discoveryClient: FakeDiscoveryClient | null = discovery;
  return {
    connMgr: registry,
    get identity() {
      return identity;
    },
    get localPeerId() {
      return identity?.public_key ?? null;
    },
    localDeviceId: discovery.deviceId,
    get discoveryClient() {
      return discoveryClient;
    },
    discovery,
    contacts,
    repeatFilter: new RepeatFilter(),
    wire,
    sendToPeer: (peerId, message) => registry.sendTo(peerId, wire(message)),
    sendToSession: (address, message) => registry.sendToSession(address, wire(message)),
    sessionAt: (address) => registry.session(address),
    onPeerVersion: vi.fn(),
    iceServers: [],
    openChannel(peerId, deviceId = '') {
      const session = registry.getOrCreate(
        { peerId, deviceId },
        () => {},
        noHandlers,
      ) as FakeSession;
      session.open = true;
      return session;
    },
    closeChannel(peerId, deviceId = '') {
      registry.session({ peerId, deviceId })?.close();
      registry.delete({ peerId, deviceId });
    },
    sent: () =>
      sessions.flatMap((session) =>
        session.sentMessages.map((message) => ({ to: session.remotePeerId, message })),
      ),
    setIdentity(next) {
      identity = next;
    },
    withoutDiscovery() {
      discoveryClient = null;
    },
  };
}
