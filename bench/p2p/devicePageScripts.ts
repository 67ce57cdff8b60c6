// Scripts that run in a device's page before the application does (page.addInitScript): they
// watch what crosses the page's sockets and channels, and may withhold the discovery server's
// signals between two devices of the identity. None reaches into the application's code.
import type { Page } from 'playwright-core';

/** What the page's scripts found, read with `readWireTally`. */
export interface WireTally {
  /** `cr-sync-response` frames received on data channels, and their UTF-8 bytes. */
  responseFrames: number;
  responseBytes: number;
  /** The device ID the page registered with at the discovery server. */
  deviceId: string | null;
  /** Signals the rule dropped, either way. */
  withheldSignals: number;
  /** Per bridge command: calls answered, and ms from the request leaving to its answer. */
  bridgeWaits: Record<string, { calls: number; ms: number }>;
}

/** Signals to or from devices of `peerId` other than `allowed` are dropped. */
export interface SignalRule {
  peerId: string;
  allowed: string[];
}

type BenchWindow = Window & {
  __benchWire?: WireTally;
  __benchSignalRule?: SignalRule;
};

/**
 * Counts received `cr-sync-response` frames by wrapping the `onmessage` setter of data
 * channels (the application sets it once per channel), and notes the device ID of the
 * discovery `register` frame while applying the signal rule to outgoing and incoming frames.
 * On the bridge socket it times each command from request to answer.
 */
function watchPage(): void {
  const page = window as BenchWindow;
  const tally: WireTally = {
    responseFrames: 0,
    responseBytes: 0,
    deviceId: null,
    withheldSignals: 0,
    bridgeWaits: {},
  };
  // Bridge frames: requests `{"id":N,"cmd":"…",…}`, answers `{"id":N,…}`.
  const pending = new Map<string, { cmd: string; at: number }>();
  const noteRequest = (data: unknown): void => {
    if (typeof data !== 'string' || !data.startsWith('{"id":')) return;
    const match = /^\{"id":(\d+),"cmd":"([a-z_]+)"/.exec(data.slice(0, 120));
    if (match) pending.set(match[1]!, { cmd: match[2]!, at: performance.now() });
  };
  const noteAnswer = (data: unknown): void => {
    if (typeof data !== 'string' || !data.startsWith('{"id":')) return;
    const match = /^\{"id":(\d+)/.exec(data.slice(0, 40));
    const call = match ? pending.get(match[1]!) : undefined;
    if (!call) return;
    pending.delete(match![1]!);
    const wait = (tally.bridgeWaits[call.cmd] ??= { calls: 0, ms: 0 });
    wait.calls += 1;
    wait.ms += performance.now() - call.at;
  };
  page.__benchWire = tally;
  const encoder = new TextEncoder();

  const wrapOnMessage = (
    prototype: RTCDataChannel | WebSocket,
    keep: (data: unknown) => boolean,
  ): void => {
    const own = Object.getOwnPropertyDescriptor(prototype, 'onmessage')!;
    Object.defineProperty(prototype, 'onmessage', {
      configurable: true,
      enumerable: own.enumerable,
      get(this: unknown) {
        return own.get!.call(this);
      },
      set(this: unknown, handler: unknown) {
        if (typeof handler !== 'function') {
          own.set!.call(this, handler);
          return;
        }
        own.set!.call(this, function (this: unknown, event: MessageEvent) {
          if (!keep(event.data)) return undefined;
          return (handler as (event: MessageEvent) => unknown).call(this, event);
        });
      },
    });
  };

  wrapOnMessage(RTCDataChannel.prototype, (data) => {
    // The peer envelope puts the type first.
    if (typeof data === 'string' && data.startsWith('{"type":"cr-sync-response"')) {
      tally.responseFrames += 1;
      tally.responseBytes += encoder.encode(data).byteLength;
    }
    return true;
  });

  const withheld = (peerId: unknown, deviceId: unknown): boolean => {
    const rule = page.__benchSignalRule;
    // A signal naming no device cannot be told apart here; the other side's rule drops it.
    if (!rule || peerId !== rule.peerId || typeof deviceId !== 'string') return false;
    if (rule.allowed.includes(deviceId)) return false;
    tally.withheldSignals += 1;
    return true;
  };
  // Discovery frames are small; the bridge's long answers are not scanned.
  const frameOf = (data: unknown): Record<string, unknown> | null => {
    if (typeof data !== 'string' || data.length > 65_536) return null;
    if (!/"type":"(signal|register)"/.test(data)) return null;
    try {
      return JSON.parse(data) as Record<string, unknown>;
    } catch {
      return null;
    }
  };
  wrapOnMessage(WebSocket.prototype, (data) => {
    noteAnswer(data);
    const frame = frameOf(data);
    return !(frame?.type === 'signal' && withheld(frame.fromPeerId, frame.fromDeviceId));
  });
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (this: WebSocket, data) {
    noteRequest(data);
    const frame = frameOf(data);
    if (frame?.type === 'register' && typeof frame.deviceId === 'string') {
      tally.deviceId = frame.deviceId;
    }
    if (frame?.type === 'signal' && withheld(frame.targetPeerId, frame.targetDeviceId)) return;
    send.call(this, data);
  };
}

/** Installs the watch in every document the page loads from now on. */
export async function installPageWatch(page: Page): Promise<void> {
  await page.addInitScript(watchPage);
}

/** Applies `rule` to the page's discovery signals, now and after any reload. */
export async function withholdSignals(page: Page, rule: SignalRule): Promise<void> {
  const set = (rule: SignalRule) => {
    (window as BenchWindow).__benchSignalRule = rule;
  };
  await page.addInitScript(set, rule);
  await page.evaluate(set, rule).catch(() => {});
}

export async function readWireTally(page: Page): Promise<WireTally> {
  return page.evaluate(() => {
    const tally = (window as BenchWindow).__benchWire;
    if (!tally) throw new Error('the page watch is not installed');
    return JSON.parse(JSON.stringify(tally)) as WireTally;
  });
}
