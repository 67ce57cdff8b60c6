// Scripted peers: made-up users with real identities that speak the peer protocol from a test
// instead of from the application. Each has an Ed25519 peer ID and an X25519 key
// (scriptedIdentity.ts), its own discovery-server connection from the test process (registered
// with its signature over the server's challenge), and real WebRTC data channels in one shared
// page (scriptedPeerRuntime.ts), so a single page can stand in for hundreds of members.
//
// What a scripted peer does by itself, as the application would:
// - on every channel it opens: sends its signed "key-exchange" first;
// - remembers each peer's verified X25519 key from that peer's "key-exchange";
// - answers a "contact-request" on a channel with an accepting "contact-response" (optional);
// - takes the group key out of a "group-invite" (opened with its X25519 key) and from then on
//   answers that group's chat in the page: checks, opens, sends "message-delivered".
// Everything else a peer sends is kept, newest last, for the test to read (`waitFor`).
import { createPublicKey, verify } from 'node:crypto';
import type { Page } from 'playwright-core';
import WebSocket from 'ws';
import { DISCOVERY_URL } from './discoveryServer.js';
import type { HeadlessHost } from './headlessHost.js';
import { withTimeout } from './processes.js';
import type { Scene } from './scene.js';
import { ScriptedIdentity } from './scriptedIdentity.js';
import {
  installScriptedRuntime,
  type ChatTally,
  type RuntimeEvent,
  type VoiceStats,
} from './scriptedPeerRuntime.js';

const REGISTER_TIMEOUT_MS = 20_000;
const WAIT_TIMEOUT_MS = 90_000;
/** Messages kept per scripted peer; older ones are dropped. */
const KEPT_MESSAGES = 500;
/** A connect-result that finds no open channel offers again after this long. */
const REOFFER_AFTER_MS = 20_000;
/** The discovery protocol version the application announces. */
const DISCOVERY_PROTOCOL_VERSION = 2;

/** A message a scripted peer received on a channel: its sender and its fields. */
export interface ReceivedMessage {
  from: string;
  type: string;
  fields: Record<string, unknown>;
}

export interface ScriptedPeerOptions {
  /** Accept contact requests made on a channel (default true). */
  acceptContacts?: boolean;
  /**
   * Signs as an identity held elsewhere (a core's) in place of a made-up one: challenges and
   * the key exchange. Group invitations are then not opened.
   */
  signer?: PeerSigner;
  /** The device ID to register with (default: one drawn from the peer ID). */
  deviceId?: string;
}

/** Who signs for a scripted peer: its peer ID, X25519 key and Ed25519 signatures. */
export interface PeerSigner {
  readonly peerId: string;
  readonly x25519: string;
  /** An Ed25519 signature over the bytes of `hex`, as hex. */
  signHex(hex: string): string | Promise<string>;
}

/** Signs as the identity unlocked in a host's core: the same credentials give the same keys. */
export async function coreSigner(host: HeadlessHost): Promise<PeerSigner> {
  const { public_key } = await host.invoke<{ public_key: string }>('get_identity_info');
  const x25519 = await host.invoke<string>('get_x25519_public_key');
  return {
    peerId: public_key,
    x25519,
    // The core signs 32-byte values only when they are its own X25519 key; challenges are longer.
    signHex: (hex) => host.invoke<string>('sign_key_exchange', { x25519PublicHex: hex }),
  };
}

/** Who offers: the greater (peer ID, device ID), as the application decides it. */
function offersTo(local: string, localDevice: string, remote: string, remoteDevice: string) {
  return local === remote ? localDevice > remoteDevice : local > remote;
}

/** The text of a peer message as the application wires it: its fields, then `v`. */
export function wirePeerMessage(message: { type: string; [field: string]: unknown }): string {
  const { v: _ignored, ...fields } = message;
  return JSON.stringify({ ...fields, v: 1 });
}

function verifiesKeyExchange(peerId: string, x25519: string, signature: string): boolean {
  try {
    const x = Buffer.from(peerId, 'hex').toString('base64url');
    const key = createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x }, format: 'jwk' });
    return verify(null, Buffer.from(x25519, 'hex'), key, Buffer.from(signature, 'hex'));
  } catch {
    return false;
  }
}

/** The shared page of the scripted peers, and the core that opens their group chat. */
export class ScriptedPeerPage {
  private readonly peers = new Map<string, ScriptedPeer>();

  private constructor(
    readonly page: Page,
    /** Serves the page; its core opens group bodies (no identity needed). */
    readonly host: HeadlessHost,
  ) {}

  static async start(scene: Scene, name = 'scripted peers'): Promise<ScriptedPeerPage> {
    const host = await scene.host(`host ${name}`, await scene.tempDir());
    const page = await scene.page(name);
    const hub = new ScriptedPeerPage(page, host);
    scene.onClose(async () => hub.close());
    await page.exposeFunction('__scriptedOut', (event: RuntimeEvent) => hub.onEvent(event));
    // A page of the host's origin that is not the application: its bridge socket admits it.
    await page.goto(`${host.origin}/scripted-peers.none`);
    // Functions sent to a page may carry the transpiler's naming helper.
    await page.evaluate('globalThis.__name = globalThis.__name || ((target) => target);');
    const bridge = `ws://127.0.0.1:${host.port}/ipc?token=${encodeURIComponent(host.token)}`;
    await page.evaluate(installScriptedRuntime, bridge);
    return hub;
  }

  /** A new scripted peer, registered with the discovery server. */
  async addPeer(name: string, options: ScriptedPeerOptions = {}): Promise<ScriptedPeer> {
    const peer = new ScriptedPeer(this, name, options);
    this.peers.set(peer.peerId, peer);
    await peer.register();
    return peer;
  }

  /** Group chat the page's peers have seen and answered so far. */
  tally(): Promise<ChatTally> {
    return this.page.evaluate(() => window.__scripted!.tally());
  }

  /** Sends a text on `local`'s open channel with `remote`; false when there is none. */
  sendText(local: string, remote: string, text: string): Promise<boolean> {
    return this.page.evaluate((a) => window.__scripted!.send(a.local, a.remote, a.text), {
      local,
      remote,
      text,
    });
  }

  openSession(local: string, remote: string, offering: boolean): Promise<void> {
    return this.page.evaluate((a) => window.__scripted!.open(a.local, a.remote, a.offering), {
      local,
      remote,
      offering,
    });
  }

  signal(local: string, remote: string, payload: Record<string, unknown>): Promise<void> {
    return this.page.evaluate((a) => window.__scripted!.signal(a.local, a.remote, a.payload), {
      local,
      remote,
      payload,
    });
  }

  fingerprints(local: string, remote: string): Promise<{ local: string; remote: string } | null> {
    return this.page.evaluate((a) => window.__scripted!.fingerprints(a.local, a.remote), {
      local,
      remote,
    });
  }

  setGroupKey(local: string, groupId: string, key: string | null): Promise<void> {
    return this.page.evaluate((a) => window.__scripted!.setGroupKey(a.local, a.groupId, a.key), {
      local,
      groupId,
      key,
    });
  }

  /** From now on `local` answers bot voice offers (scriptedPeerRuntime.ts). */
  answerVoice(local: string): Promise<void> {
    return this.page.evaluate((local) => window.__scripted!.answerVoice(local), local);
  }

  voiceStats(local: string, remote: string): Promise<VoiceStats | null> {
    return this.page.evaluate((a) => window.__scripted!.voiceStats(a.local, a.remote), {
      local,
      remote,
    });
  }

  close(): void {
    for (const peer of this.peers.values()) peer.close();
  }

  private onEvent(event: RuntimeEvent): void {
    this.peers.get(event.local)?.onRuntimeEvent(event);
  }
}

export class ScriptedPeer {
  readonly identity = new ScriptedIdentity();
  private socket: WebSocket | null = null;
  private readonly inbox: ReceivedMessage[] = [];
  private readonly waiters = new Set<() => void>();
  /** Signals into the page, in arrival order per remote peer. */
  private readonly signalChains = new Map<string, Promise<void>>();
  private readonly openChannels = new Set<string>();
  private readonly offeredAt = new Map<string, number>();
  private readonly peerKeys = new Map<string, string>();
  /** The device of each remote peer this peer talks to, once a server frame named it. */
  private readonly remoteDevices = new Map<string, string>();
  private readonly signer: PeerSigner;
  /** Group keys taken from invites, by group ID. */
  readonly groupKeys = new Map<string, string>();

  constructor(
    private readonly hub: ScriptedPeerPage,
    readonly name: string,
    private readonly options: ScriptedPeerOptions,
  ) {
    this.signer = options.signer ?? this.identity;
  }

  get peerId(): string {
    return this.signer.peerId;
  }

  get x25519(): string {
    return this.signer.x25519;
  }

  /** The device ID this peer registers with. */
  get deviceId(): string {
    return this.options.deviceId ?? `scripted-${this.peerId.slice(0, 16)}`;
  }

  /** The certificate fingerprints of this peer's session with `remote`, its own first. */
  fingerprints(remote: string): Promise<{ local: string; remote: string } | null> {
    return this.hub.fingerprints(this.peerId, remote);
  }

  /** Opens the discovery connection and answers its challenge; settles once routable. */
  async register(): Promise<void> {
    const socket = new WebSocket(DISCOVERY_URL);
    this.socket = socket;
    const routable = new Promise<void>((resolve, reject) => {
      socket.once('error', reject);
      socket.once('close', () => reject(new Error(`${this.name}: discovery connection closed`)));
      socket.on('message', (data) => {
        let frame: Record<string, unknown>;
        try {
          frame = JSON.parse(String(data)) as Record<string, unknown>;
        } catch {
          return;
        }
        // The server sends its ICE servers once the challenge is answered.
        if (frame.type === 'ice-servers') resolve();
        this.onServerFrame(frame);
      });
    });
    // Awaited below, once "register" is out; a failure before then is not left unhandled.
    routable.catch(() => {});
    await withTimeout(
      new Promise<void>((resolve, reject) => {
        socket.once('open', () => resolve());
        socket.once('error', reject);
      }),
      REGISTER_TIMEOUT_MS,
      `${this.name}: no discovery connection`,
    );
    this.toServer({
      type: 'register',
      peerId: this.peerId,
      displayName: this.name,
      deviceId: this.deviceId,
      protocolVersion: DISCOVERY_PROTOCOL_VERSION,
    });
    await withTimeout(routable, REGISTER_TIMEOUT_MS, `${this.name}: not registered`);
  }

  /** Asks the server for `remote`; the greater peer ID of the two then offers. */
  connectTo(remote: string): void {
    this.toServer({ type: 'connect-to-peer', targetPeerId: remote });
  }

  /** A contact request through the server, as the application's "Send Request" makes one. */
  requestContact(remote: string): void {
    this.toServer({ type: 'contact-request', targetPeerId: remote, displayName: this.name });
  }

  isOpenWith(remote: string): boolean {
    return this.openChannels.has(remote);
  }

  async waitForOpen(remote: string, timeoutMs = WAIT_TIMEOUT_MS): Promise<void> {
    await this.until(() => this.openChannels.has(remote), timeoutMs, `channel with ${remote}`);
  }

  /** Sends a peer message on the open channel; false when there is none. */
  send(remote: string, message: { type: string; [field: string]: unknown }): Promise<boolean> {
    return this.sendRaw(remote, wirePeerMessage(message));
  }

  /** Sends a text as it is, well-formed or not. */
  sendRaw(remote: string, text: string): Promise<boolean> {
    return this.hub.sendText(this.peerId, remote, text);
  }

  /** The kept messages, oldest first. */
  received(): readonly ReceivedMessage[] {
    return this.inbox;
  }

  /** Waits for a kept or coming message of `type` from `from` that `accepts`. */
  async waitFor(
    from: string,
    type: string,
    accepts: (fields: Record<string, unknown>) => boolean = () => true,
    timeoutMs = WAIT_TIMEOUT_MS,
  ): Promise<ReceivedMessage> {
    let found: ReceivedMessage | undefined;
    await this.until(
      () => {
        found = this.inbox.find((m) => m.from === from && m.type === type && accepts(m.fields));
        return found !== undefined;
      },
      timeoutMs,
      `${type} from ${from.slice(0, 8)}`,
    );
    return found!;
  }

  async waitForGroupKey(groupId: string, timeoutMs = WAIT_TIMEOUT_MS): Promise<string> {
    await this.until(() => this.groupKeys.has(groupId), timeoutMs, `key of ${groupId}`);
    return this.groupKeys.get(groupId)!;
  }

  close(): void {
    this.socket?.terminate();
    this.socket = null;
    for (const wake of this.waiters) wake();
  }

  // ---- events ----

  onRuntimeEvent(event: RuntimeEvent): void {
    switch (event.kind) {
      case 'signal':
        this.toServer({
          type: 'signal',
          targetPeerId: event.remote,
          targetDeviceId: this.remoteDevices.get(event.remote),
          payload: event.payload,
        });
        return;
      case 'open':
        this.openChannels.add(event.remote);
        void this.sendKeyExchange(event.remote);
        this.wake();
        return;
      case 'close':
        this.openChannels.delete(event.remote);
        this.offeredAt.delete(event.remote);
        this.wake();
        return;
      case 'message':
        this.onPeerMessage(event.remote, event.text);
        return;
    }
  }

  private onServerFrame(frame: Record<string, unknown>): void {
    switch (frame.type) {
      case 'challenge':
        // A signer that fails (its host ended with the test) leaves the challenge unanswered.
        Promise.resolve(this.signer.signHex(String(frame.nonce))).then(
          (signature) => this.toServer({ type: 'challenge-response', signature }),
          () => {},
        );
        return;
      case 'ping':
        this.toServer({ type: 'pong' });
        return;
      case 'signal': {
        const from = String(frame.fromPeerId);
        if (typeof frame.fromDeviceId === 'string')
          this.remoteDevices.set(from, frame.fromDeviceId);
        const payload = frame.payload as Record<string, unknown>;
        this.intoPage(from, () => this.hub.signal(this.peerId, from, payload));
        return;
      }
      case 'connect-result': {
        const target = String(frame.targetPeerId);
        const device = typeof frame.deviceId === 'string' ? frame.deviceId : '';
        if (
          frame.connected !== true ||
          !offersTo(this.peerId, this.deviceId, target, device) ||
          this.openChannels.has(target)
        ) {
          return;
        }
        if (device !== '') this.remoteDevices.set(target, device);
        const offered = this.offeredAt.get(target);
        if (offered !== undefined && Date.now() - offered < REOFFER_AFTER_MS) return;
        this.offeredAt.set(target, Date.now());
        this.intoPage(target, () => this.hub.openSession(this.peerId, target, true));
        return;
      }
      case 'contact-request':
        this.keep({
          from: String(frame.fromPeerId),
          type: 'server:contact-request',
          fields: frame,
        });
        return;
      default:
        return;
    }
  }

  private onPeerMessage(from: string, text: string): void {
    let fields: Record<string, unknown>;
    try {
      const parsed: unknown = JSON.parse(text);
      if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return;
      fields = parsed as Record<string, unknown>;
    } catch {
      return;
    }
    const type = String(fields.type);
    if (type === 'key-exchange') {
      const key = String(fields.x25519PublicKey).toLowerCase();
      if (verifiesKeyExchange(from, key, String(fields.signature))) this.peerKeys.set(from, key);
    } else if (type === 'contact-request' && this.options.acceptContacts !== false) {
      void this.send(from, { type: 'contact-response', accepted: true, displayName: this.name });
    } else if (type === 'group-invite') {
      this.takeGroupKey(from, fields);
    }
    this.keep({ from, type, fields });
  }

  private takeGroupKey(from: string, fields: Record<string, unknown>): void {
    if (this.signer !== this.identity) return;
    const group = fields.group as { id?: unknown } | undefined;
    const sealed = fields.encryptedGroupKey;
    const peerKey = this.peerKeys.get(from);
    if (typeof group?.id !== 'string' || typeof sealed !== 'string' || !peerKey) return;
    let key: string;
    try {
      key = this.identity.openFrom(from, peerKey, sealed);
    } catch {
      return;
    }
    if (!/^[0-9a-f]{64}$/i.test(key)) return;
    const groupId = group.id;
    const opened = key.toLowerCase();
    // Known here only once the page answers the group's chat with it.
    void this.hub.setGroupKey(this.peerId, groupId, opened).then(() => {
      this.groupKeys.set(groupId, opened);
      this.wake();
    });
  }

  // ---- helpers ----

  private async sendKeyExchange(remote: string): Promise<void> {
    try {
      const signature = await this.signer.signHex(this.x25519);
      await this.send(remote, { type: 'key-exchange', x25519PublicKey: this.x25519, signature });
    } catch {
      // The page or the signer's host ended meanwhile: nothing is left to greet.
    }
  }

  private toServer(frame: Record<string, unknown>): void {
    if (this.socket?.readyState === WebSocket.OPEN) this.socket.send(JSON.stringify(frame));
  }

  private intoPage(remote: string, step: () => Promise<unknown>): void {
    const previous = this.signalChains.get(remote) ?? Promise.resolve();
    const next = previous.then(step).then(
      () => {},
      () => {},
    );
    this.signalChains.set(remote, next);
  }

  private keep(message: ReceivedMessage): void {
    this.inbox.push(message);
    if (this.inbox.length > KEPT_MESSAGES) this.inbox.shift();
    this.wake();
  }

  private wake(): void {
    for (const wake of [...this.waiters]) wake();
  }

  private async until(done: () => boolean, timeoutMs: number, what: string): Promise<void> {
    if (done()) return;
    let wake = () => {};
    const reached = new Promise<void>((resolve) => {
      wake = () => {
        if (done() || this.socket === null) resolve();
      };
    });
    this.waiters.add(wake);
    try {
      await withTimeout(reached, timeoutMs, `${this.name}: no ${what}`);
    } finally {
      this.waiters.delete(wake);
    }
    if (!done()) throw new Error(`${this.name}: closed before ${what}`);
  }
}
