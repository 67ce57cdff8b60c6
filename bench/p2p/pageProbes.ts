// Measurements taken inside a page, on its own clock (`performance.now()`). Each function is
// sent to the page whole (page.evaluate), so it names nothing outside itself. They observe
// the application's DOM and drive its controls as a user would; none reaches into its code.
import type { Locator, Page } from 'playwright-core';

/**
 * Functions sent to a page may carry the transpiler's naming helper; a no-op stands in for
 * it there.
 */
export async function preparePage(page: Page): Promise<void> {
  const shim = 'globalThis.__name = globalThis.__name || ((target) => target);';
  await page.addInitScript(shim);
  await page.evaluate(shim);
}

/** The open direct conversation's region. */
export const DIRECT_CONVERSATION = 'section[aria-label^="Conversation with "]';

/**
 * The pause after each measured send: a receiver takes at most 60 receipts a second from one
 * peer and drops the rest, so back-to-back sends faster than that would lose their marks. A
 * person typing sends far less often.
 */
export const PAUSE_BETWEEN_SENDS_MS = 25;

/**
 * Types each text into the composer of the open conversation (the region `regionSelector`
 * finds) and presses Enter, then waits until the row with that text shows its delivered (or
 * read) mark. Answers the milliseconds from the key press to the mark, one per text.
 */
export async function sendUntilDelivered(
  page: Page,
  texts: string[],
  regionSelector: string = DIRECT_CONVERSATION,
): Promise<number[]> {
  return page.evaluate(
    async ({ texts, regionSelector, pauseMs }) => {
      const region = document.querySelector(regionSelector);
      const field = region?.querySelector('textarea');
      if (!region || !field) throw new Error('no open conversation with a composer');
      const setValue = Object.getOwnPropertyDescriptor(
        HTMLTextAreaElement.prototype,
        'value',
      )!.set!;
      const marked = (text: string) => {
        const rows = region.querySelectorAll('[data-message-id]');
        for (let i = rows.length - 1; i >= Math.max(0, rows.length - 8); i -= 1) {
          const row = rows[i]!;
          if (!row.textContent?.includes(text)) continue;
          return (
            row.querySelector(
              '[aria-label="Delivered to peer"], [aria-label="Read by recipient"]',
            ) !== null
          );
        }
        return false;
      };
      const times: number[] = [];
      for (const text of texts) {
        setValue.call(field, text);
        field.dispatchEvent(new Event('input', { bubbles: true }));
        // Lets the composer take the text before the key arrives.
        await new Promise((resolve) => setTimeout(resolve, 0));
        let observer: MutationObserver | undefined;
        const delivered = new Promise<number>((resolve, reject) => {
          observer = new MutationObserver(() => {
            if (marked(text)) resolve(performance.now());
          });
          observer.observe(region, {
            subtree: true,
            childList: true,
            attributes: true,
            characterData: true,
          });
          setTimeout(() => reject(new Error(`no delivered mark for ${text} within 15 s`)), 15_000);
        });
        const start = performance.now();
        field.dispatchEvent(
          new KeyboardEvent('keydown', {
            key: 'Enter',
            bubbles: true,
            cancelable: true,
          }),
        );
        try {
          times.push((await delivered) - start);
        } finally {
          observer?.disconnect();
        }
        await new Promise((resolve) => setTimeout(resolve, pauseMs));
      }
      return times;
    },
    { texts, regionSelector, pauseMs: PAUSE_BETWEEN_SENDS_MS },
  );
}

/**
 * Round trips of `count` small calls of `cmd` over a bridge socket of the page's own host
 * (the transport the application's bridge uses), one at a time. `argsOf(i)` is not sendable,
 * so the arguments come as a list.
 */
export async function bridgeRoundTrips(
  page: Page,
  token: string,
  cmd: string,
  argsList: Record<string, unknown>[],
): Promise<number[]> {
  return page.evaluate(
    async ({ token, cmd, argsList }) => {
      const socket = new WebSocket(`ws://${location.host}/ipc?token=${encodeURIComponent(token)}`);
      await new Promise((resolve, reject) => {
        socket.onopen = resolve;
        socket.onerror = () => reject(new Error('bridge socket failed'));
      });
      const times: number[] = [];
      try {
        for (let id = 0; id < argsList.length; id += 1) {
          const answered = new Promise<{ ok: boolean; error?: string }>((resolve) => {
            socket.onmessage = (event) => resolve(JSON.parse(String(event.data)));
          });
          const start = performance.now();
          socket.send(JSON.stringify({ id, cmd, args: argsList[id] }));
          const reply = await answered;
          times.push(performance.now() - start);
          if (!reply.ok) throw new Error(`${cmd}: ${reply.error}`);
        }
      } finally {
        socket.close();
      }
      return times;
    },
    { token, cmd, argsList },
  );
}

type ProbeWindow = Window & {
  benchPeer?: RTCPeerConnection;
  benchChannel?: RTCDataChannel;
};

/**
 * A data channel of the bench's own between two pages, outside the application: the raw
 * round trip the application's figures are compared with. `echo` answers every message.
 * Answers `count` round-trip times measured on `caller`.
 */
export async function rawChannelRoundTrips(
  caller: Page,
  echo: Page,
  count: number,
): Promise<number[]> {
  const offer = await caller.evaluate(async () => {
    const probe = window as ProbeWindow;
    const pc = new RTCPeerConnection();
    probe.benchPeer = pc;
    probe.benchChannel = pc.createDataChannel('bench-echo');
    await pc.setLocalDescription(await pc.createOffer());
    await new Promise<void>((resolve) => {
      if (pc.iceGatheringState === 'complete') resolve();
      pc.addEventListener('icegatheringstatechange', () => {
        if (pc.iceGatheringState === 'complete') resolve();
      });
    });
    return pc.localDescription!.sdp;
  });
  const answer = await echo.evaluate(async (offer) => {
    const probe = window as ProbeWindow;
    const pc = new RTCPeerConnection();
    probe.benchPeer = pc;
    pc.ondatachannel = (event) => {
      const channel = event.channel;
      channel.onmessage = (message) => channel.send(message.data);
    };
    await pc.setRemoteDescription({ type: 'offer', sdp: offer });
    await pc.setLocalDescription(await pc.createAnswer());
    await new Promise<void>((resolve) => {
      if (pc.iceGatheringState === 'complete') resolve();
      pc.addEventListener('icegatheringstatechange', () => {
        if (pc.iceGatheringState === 'complete') resolve();
      });
    });
    return pc.localDescription!.sdp;
  }, offer);
  try {
    return await caller.evaluate(
      async ({ answer, count }) => {
        const probe = window as ProbeWindow;
        const pc = probe.benchPeer!;
        const channel = probe.benchChannel!;
        await pc.setRemoteDescription({ type: 'answer', sdp: answer });
        if (channel.readyState !== 'open') {
          await new Promise((resolve, reject) => {
            channel.onopen = resolve;
            setTimeout(() => reject(new Error('bench data channel did not open')), 30_000);
          });
        }
        const times: number[] = [];
        for (let i = 0; i < count; i += 1) {
          const back = new Promise<void>((resolve) => {
            channel.onmessage = () => resolve();
          });
          const start = performance.now();
          channel.send(`{"type":"ping","n":${i}}`);
          await back;
          times.push(performance.now() - start);
        }
        return times;
      },
      { answer, count },
    );
  } finally {
    for (const page of [caller, echo]) {
      await page.evaluate(() => (window as ProbeWindow).benchPeer?.close()).catch(() => {});
    }
  }
}

/** Milliseconds from the click, or null when it did not happen within the wait. */
export interface OpenRun {
  /** Every row on screen readable, wherever the list rests. */
  screen: number | null;
  /** Every row on screen readable with the list resting at its end: the last screen. */
  lastScreen: number | null;
  /** Where the list rests when the watch ends: pixels below the screen. */
  pxFromEnd: number;
}

/**
 * Clicks `button` (a sidebar row) and watches the opened conversation, the message list
 * inside `regionSelector`, for up to `waitMs` until its last screen is readable (`markers`:
 * texts of which every readable row shows one).
 */
export async function openAndWatch(
  button: Locator,
  markers: string[],
  regionSelector = 'body',
  waitMs = 30_000,
): Promise<OpenRun> {
  return button.evaluate(
    async (element, { markers, regionSelector, waitMs }) => {
      // Every row on screen shows readable text (one of `markers`) and at least one row is on
      // screen; and whether the list rests at its end.
      const state = () => {
        const list = document
          .querySelector(regionSelector)
          ?.querySelector<HTMLElement>('[data-testid="message-list"]');
        if (!list) return { readable: false, atEnd: false };
        const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 2;
        const box = list.getBoundingClientRect();
        let visible = 0;
        for (const row of list.querySelectorAll('[data-message-id]')) {
          const rect = row.getBoundingClientRect();
          if (rect.bottom <= box.top || rect.top >= box.bottom) continue;
          const text = row.textContent ?? '';
          if (!markers.some((marker) => text.includes(marker))) return { readable: false, atEnd };
          visible += 1;
        }
        return { readable: visible > 0, atEnd };
      };
      let start = 0;
      let screen: number | null = null;
      const lastScreen = await new Promise<number | null>((resolve) => {
        const observer = new MutationObserver(() => {
          const now = state();
          if (!now.readable) return;
          screen ??= performance.now() - start;
          if (!now.atEnd) return;
          observer.disconnect();
          resolve(performance.now() - start);
        });
        observer.observe(document.body, {
          subtree: true,
          childList: true,
          attributes: true,
          characterData: true,
        });
        setTimeout(() => {
          observer.disconnect();
          resolve(null);
        }, waitMs);
        start = performance.now();
        (element as HTMLElement).click();
      });
      const list = document
        .querySelector(regionSelector)
        ?.querySelector<HTMLElement>('[data-testid="message-list"]');
      const pxFromEnd = list ? list.scrollHeight - list.scrollTop - list.clientHeight : -1;
      return { screen, lastScreen, pxFromEnd };
    },
    { markers, regionSelector, waitMs },
  );
}

/**
 * Clicks `button` (a sidebar contact row) and answers the milliseconds until the opened
 * conversation's last screen is readable.
 */
export async function openUntilReadable(button: Locator, markers: string[]): Promise<number> {
  const run = await openAndWatch(button, markers);
  if (run.lastScreen === null) {
    throw new Error('the last screen did not become readable within 30 s');
  }
  return run.lastScreen;
}

export interface ScrollRun {
  /** Intervals between animation frames while scrolling, in ms. */
  frames: number[];
  /** Durations of long tasks (over 50 ms) seen while scrolling. */
  longTasks: number[];
  /** Whether the list came to rest at its very start. */
  reachedStart: boolean;
  /** Text of the first row drawn at the end. */
  firstRowText: string;
}

/**
 * Scrolls the open message list from its end to its start, one viewport per frame, until it
 * rests at the top (older pages included) or `budgetMs` runs out.
 */
export async function scrollToStart(page: Page, budgetMs: number): Promise<ScrollRun> {
  return page.evaluate(async (budgetMs) => {
    const list = document.querySelector<HTMLElement>('[data-testid="message-list"]');
    if (!list) throw new Error('no message list');
    const longTasks: number[] = [];
    const observer = new PerformanceObserver((entries) => {
      for (const entry of entries.getEntries()) longTasks.push(entry.duration);
    });
    observer.observe({ type: 'longtask' });
    const frames: number[] = [];
    const began = performance.now();
    let last = -1;
    let restingFrames = 0;
    let lastHeight = list.scrollHeight;
    await new Promise<void>((resolve) => {
      const step = (time: number) => {
        if (last >= 0) frames.push(time - last);
        last = time;
        if (list.scrollTop <= 0 && list.scrollHeight === lastHeight) restingFrames += 1;
        else restingFrames = 0;
        lastHeight = list.scrollHeight;
        // Two seconds at the top with nothing added: the start is reached.
        if (restingFrames >= 120 || time - began > budgetMs) {
          resolve();
          return;
        }
        list.scrollTop = Math.max(0, list.scrollTop - list.clientHeight);
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    observer.disconnect();
    // The frames spent resting at the top are no scrolling.
    frames.splice(frames.length - restingFrames);
    const first = list.querySelector('[data-message-id]');
    return {
      frames,
      longTasks,
      reachedStart: restingFrames >= 120,
      firstRowText: first?.textContent ?? '',
    };
  }, budgetMs);
}
