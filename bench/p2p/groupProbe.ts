// What a group's creator page sends and receives, seen from its data channels and its bridge
// socket without reaching into the application: the group chat it sends (message IDs), every
// "message-delivered" it receives (a count and the latest arrival per message ID), the
// invitations carrying a sealed key it hands to its channels, and when it asks the core for a
// new group key. The application marks a group message delivered at the first member's
// receipt; counting the receipts tells when the last member's arrived.
//
// Installed into a running page: the channels are hooked at their first send, and every
// channel of the application sends its key exchange as soon as it opens.
import type { Page } from 'playwright-core';
import { figure, figureWithin, percentile } from './figures.js';
import { PAUSE_BETWEEN_SENDS_MS } from './pageProbes.js';

interface GroupProbe {
  /** IDs of the chats sent, in order, with the time of their first send. */
  chats: { id: string; at: number }[];
  receipts: Map<string, { count: number; first: number; last: number }>;
  /** Times the channels took an invitation with a sealed key. */
  sealedInvites: number[];
  /** Times the page asked the core for a new group key. */
  keyRequests: number[];
  /** Animation frames of 50 ms or more: start, end, and when their rendering began. */
  longFrames: LongFrame[];
  /** Called after every receipt. */
  onReceipt: (() => void) | null;
}

/** A long animation frame, page time (ms); `render` is 0 when the frame drew nothing. */
export interface LongFrame {
  start: number;
  end: number;
  render: number;
}

type ProbeWindow = Window & { benchGroupProbe?: GroupProbe };

export async function installGroupProbe(page: Page): Promise<void> {
  await page.evaluate(() => {
    const probe = window as ProbeWindow;
    if (probe.benchGroupProbe) return;
    const state: GroupProbe = {
      chats: [],
      receipts: new Map(),
      sealedInvites: [],
      keyRequests: [],
      longFrames: [],
      onReceipt: null,
    };
    probe.benchGroupProbe = state;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        const frame = entry as PerformanceEntry & { renderStart?: number };
        const end = frame.startTime + frame.duration;
        state.longFrames.push({ start: frame.startTime, end, render: frame.renderStart ?? 0 });
      }
    }).observe({ type: 'long-animation-frame' });
    const sentIds = new Set<string>();
    const onMessage = (event: MessageEvent) => {
      const data = event.data;
      if (typeof data !== 'string' || !data.startsWith('{"type":"message-delivered"')) return;
      const at = performance.now();
      const ids = (JSON.parse(data) as { messageIds?: unknown }).messageIds;
      if (!Array.isArray(ids)) return;
      for (const id of ids) {
        const entry = state.receipts.get(String(id)) ?? { count: 0, first: at, last: 0 };
        entry.count += 1;
        entry.last = at;
        state.receipts.set(String(id), entry);
      }
      state.onReceipt?.();
    };
    const hooked = new WeakSet<RTCDataChannel>();
    const channelSend = RTCDataChannel.prototype.send;
    RTCDataChannel.prototype.send = function (this: RTCDataChannel, data: never) {
      if (!hooked.has(this)) {
        hooked.add(this);
        this.addEventListener('message', onMessage);
      }
      channelSend.call(this, data);
      if (typeof data !== 'string') return;
      const text = data as string;
      // A sealed key (184 hex characters) comes last, after the member list.
      const tail = text.length - 512;
      if (text.startsWith('{"type":"group-invite"') && text.includes('"encryptedGroupKey"', tail)) {
        state.sealedInvites.push(performance.now());
      } else if (text.startsWith('{"type":"chat","message":{"id":"')) {
        // The same chat goes to every member: its ID is read without parsing the whole.
        const id = text.slice(32, text.indexOf('"', 32));
        if (!sentIds.has(id)) {
          sentIds.add(id);
          state.chats.push({ id, at: performance.now() });
        }
      }
    } as typeof RTCDataChannel.prototype.send;
    const socketSend = WebSocket.prototype.send;
    WebSocket.prototype.send = function (this: WebSocket, data: never) {
      const frame = data as unknown;
      if (
        typeof frame === 'string' &&
        frame.length < 100 &&
        frame.includes('"generate_group_key"')
      ) {
        state.keyRequests.push(performance.now());
      }
      socketSend.call(this, data);
    } as typeof WebSocket.prototype.send;
  });
}

/** Milliseconds from the key press of one send, in the page. */
export interface GroupSend {
  /** Until the chat was handed to the first member's channel. */
  sent: number;
  /** Until the first member's receipt arrived: the delivered mark's moment. */
  first: number;
  /** Until the last member's receipt arrived. */
  last: number;
}

/**
 * Types each text into the composer of the open group (the region `regionSelector` finds) and
 * presses Enter, then waits until `members` receipts of the chat it sent have arrived; one
 * `GroupSend` per text, with PAUSE_BETWEEN_SENDS_MS after each. REQUIRES: installGroupProbe
 * ran on the page.
 */
export async function sendUntilAllDelivered(
  page: Page,
  texts: string[],
  regionSelector: string,
  members: number,
): Promise<GroupSend[]> {
  return page.evaluate(
    async ({ texts, regionSelector, members, pauseMs }) => {
      const probe = (window as ProbeWindow).benchGroupProbe;
      const region = document.querySelector(regionSelector);
      const field = region?.querySelector('textarea');
      if (!probe) throw new Error('no group probe in the page');
      if (!field) throw new Error('no open group with a composer');
      const setValue = Object.getOwnPropertyDescriptor(
        HTMLTextAreaElement.prototype,
        'value',
      )!.set!;
      const times: GroupSend[] = [];
      for (const text of texts) {
        setValue.call(field, text);
        field.dispatchEvent(new Event('input', { bubbles: true }));
        // Lets the composer take the text before the key arrives.
        await new Promise((resolve) => setTimeout(resolve, 0));
        const chatsBefore = probe.chats.length;
        const start = performance.now();
        const allIn = new Promise<GroupSend>((resolve, reject) => {
          const check = () => {
            const chat = probe.chats[chatsBefore];
            const receipts = chat && probe.receipts.get(chat.id);
            if (!receipts || receipts.count < members) return;
            const since = (at: number) => at - start;
            resolve({
              sent: since(chat.at),
              first: since(receipts.first),
              last: since(receipts.last),
            });
          };
          probe.onReceipt = check;
          setTimeout(() => {
            const chat = probe.chats[chatsBefore];
            const got = chat ? (probe.receipts.get(chat.id)?.count ?? 0) : -1;
            reject(new Error(`${text}: ${got} of ${members} receipts within 15 s`));
          }, 15_000);
        });
        field.dispatchEvent(
          new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }),
        );
        try {
          times.push(await allIn);
        } finally {
          probe.onReceipt = null;
        }
        await new Promise((resolve) => setTimeout(resolve, pauseMs));
      }
      return times;
    },
    { texts, regionSelector, members, pauseMs: PAUSE_BETWEEN_SENDS_MS },
  );
}

/** The probe's key requests, sealed invitations and long frames so far (page time, ms). */
export function rotationMarks(
  page: Page,
): Promise<{ keyRequests: number[]; invites: number[]; longFrames: LongFrame[] }> {
  return page.evaluate(() => {
    const probe = (window as ProbeWindow).benchGroupProbe;
    if (!probe) throw new Error('no group probe in the page');
    return {
      keyRequests: [...probe.keyRequests],
      invites: [...probe.sealedInvites],
      longFrames: [...probe.longFrames],
    };
  });
}

/**
 * Of the time between `start` and `end`, how much long animation frames held the page's main
 * thread, and how much of that went to drawing (style, layout, paint) rather than to script.
 */
export function mainThreadHeld(
  frames: readonly LongFrame[],
  start: number,
  end: number,
): { held: number; drawing: number } {
  let held = 0;
  let drawing = 0;
  const overlap = (from: number, to: number) =>
    Math.max(0, Math.min(to, end) - Math.max(from, start));
  for (const frame of frames) {
    held += overlap(frame.start, frame.end);
    if (frame.render > 0) drawing += overlap(frame.render, frame.end);
  }
  return { held, drawing };
}

/**
 * The figures of a group's sends, `p2p.{group}_send_delivered_*` (to the last receipt, p50
 * against `targetP50`), and where the median send's time went.
 */
export function reportGroupSends(group: string, sends: readonly GroupSend[], targetP50: number) {
  const last = sends.map((send) => send.last);
  figure(`p2p.${group}_sends`, sends.length, 'sends');
  figureWithin(`p2p.${group}_send_delivered_p50`, percentile(last, 50), targetP50, 'ms');
  figure(`p2p.${group}_send_delivered_p99`, percentile(last, 99), 'ms');
  figure(`p2p.${group}_send_delivered_max`, Math.max(...last), 'ms');
  const sent = sends.map((send) => send.sent);
  const first = sends.map((send) => send.first);
  figure(`p2p.${group}_send_handed_to_channels_p50`, percentile(sent, 50), 'ms');
  figure(`p2p.${group}_send_first_receipt_p50`, percentile(first, 50), 'ms');
}
