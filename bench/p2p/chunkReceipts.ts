// The `file-chunk` messages a page took from its data channels, counted before the application
// sees them: the receiving side of `countChunkSends`. The application sets `onmessage` on its
// channels; the setter is wrapped so that every handler set on any channel counts first.
import type { Page } from 'playwright-core';

declare global {
  interface Window {
    /** Per transfer ID: chunks received, and the distinct indices among them. */
    __fileChunkReceipts?: Map<string, { received: number; indices: Set<number> }>;
  }
}

export async function countChunkReceipts(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const receipts = new Map<string, { received: number; indices: Set<number> }>();
    window.__fileChunkReceipts = receipts;
    const property = Object.getOwnPropertyDescriptor(RTCDataChannel.prototype, 'onmessage')!;
    const count = (data: unknown) => {
      if (typeof data !== 'string' || !data.startsWith('{"type":"file-chunk"')) return;
      const head = /"fileId":"([^"]*)","chunkIndex":(\d+)/.exec(data.slice(0, 400));
      if (!head) return;
      let entry = receipts.get(head[1]!);
      if (!entry) {
        entry = { received: 0, indices: new Set() };
        // A fresh copy: the match would keep the whole message alive.
        receipts.set([...head[1]!].join(''), entry);
      }
      entry.received += 1;
      entry.indices.add(Number(head[2]));
    };
    Object.defineProperty(RTCDataChannel.prototype, 'onmessage', {
      configurable: true,
      enumerable: property.enumerable ?? true,
      get: property.get,
      set(this: RTCDataChannel, handler: ((event: MessageEvent) => unknown) | null) {
        const counted =
          typeof handler === 'function'
            ? function (this: RTCDataChannel, event: MessageEvent) {
                count(event.data);
                return handler.call(this, event);
              }
            : handler;
        property.set!.call(this, counted);
      },
    });
  });
}

/** For the transfer `fileId`: chunks received, and how many distinct. */
export function chunkReceipts(
  page: Page,
  fileId: string,
): Promise<{ received: number; distinct: number }> {
  return page.evaluate((fileId) => {
    const entry = window.__fileChunkReceipts?.get(fileId);
    return { received: entry?.received ?? 0, distinct: entry?.indices.size ?? 0 };
  }, fileId);
}
