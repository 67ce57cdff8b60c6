// The rate a data channel carries `file-chunk` messages at between two pages, outside the
// application: the ceiling the application's own transfer is compared with. A connection of
// the bench's own, signalled through the test process the way `rawChannelRoundTrips` does; the
// sender paces itself as the application's sender does (wait above 1 MiB queued until the
// queue drains to 256 KiB, on `bufferedamountlow`), with no pause between chunks and no disk.
// The receiver parses each message as the application does and checks the order; it decodes
// nothing.
import type { Page } from 'playwright-core';

type ProbeWindow = Window & {
  chunkProbePeer?: RTCPeerConnection;
  chunkProbeChannel?: RTCDataChannel;
};

export interface RawChunkRun {
  /** Chunks the receiver took, every one in order. */
  chunks: number;
  bytes: number;
  /** From the first send to the receiver's answer that it took the last. */
  ms: number;
}

/** Sends up to `maxBytes` of 65,536-byte chunks, for at most `maxMs`, from `sender` to `receiver`. */
export async function rawChunkRate(
  sender: Page,
  receiver: Page,
  maxBytes: number,
  maxMs: number,
): Promise<RawChunkRun> {
  const offer = await sender.evaluate(async () => {
    const probe = window as ProbeWindow;
    const pc = new RTCPeerConnection();
    probe.chunkProbePeer = pc;
    // Ordered and reliable, as the application's channel.
    probe.chunkProbeChannel = pc.createDataChannel('bench-file-chunks', { ordered: true });
    await pc.setLocalDescription(await pc.createOffer());
    await new Promise<void>((resolve) => {
      if (pc.iceGatheringState === 'complete') resolve();
      pc.addEventListener('icegatheringstatechange', () => {
        if (pc.iceGatheringState === 'complete') resolve();
      });
    });
    return pc.localDescription!.sdp;
  });
  const answer = await receiver.evaluate(
    async ({ offer }) => {
      const probe = window as ProbeWindow;
      const pc = new RTCPeerConnection();
      probe.chunkProbePeer = pc;
      pc.ondatachannel = ({ channel }) => {
        let next = 0;
        let bytes = 0;
        channel.addEventListener('message', (event) => {
          const message = JSON.parse(String(event.data)) as {
            type: string;
            chunkIndex?: number;
            data?: string;
            count?: number;
          };
          if (message.type === 'file-chunk') {
            if (message.chunkIndex !== next) {
              channel.send(JSON.stringify({ error: `chunk ${message.chunkIndex} for ${next}` }));
              return;
            }
            next += 1;
            // Decoded size without decoding: the base64 text holds no padding but the last.
            const data = message.data ?? '';
            bytes += (data.length / 4) * 3 - (data.endsWith('==') ? 2 : data.endsWith('=') ? 1 : 0);
          } else if (message.type === 'bench-end') {
            channel.send(JSON.stringify({ chunks: next, bytes, expected: message.count }));
          }
        });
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
    },
    { offer },
  );
  try {
    return await sender.evaluate(
      async ({ answer, maxBytes, maxMs }) => {
        const CHUNK_BYTES = 65_536;
        const HIGH = 1024 * 1024;
        const LOW = 256 * 1024;
        const probe = window as ProbeWindow;
        const pc = probe.chunkProbePeer!;
        const channel = probe.chunkProbeChannel!;
        await pc.setRemoteDescription({ type: 'answer', sdp: answer });
        if (channel.readyState !== 'open') {
          await new Promise((resolve, reject) => {
            channel.onopen = resolve;
            setTimeout(() => reject(new Error('bench data channel did not open')), 30_000);
          });
        }
        // A few distinct random chunks, base64 as the core hands them out; made before the clock.
        const pool = Array.from({ length: 16 }, () => {
          const bytes = crypto.getRandomValues(new Uint8Array(CHUNK_BYTES));
          let text = '';
          for (let i = 0; i < bytes.length; i += 8192) {
            text += String.fromCharCode(...bytes.subarray(i, i + 8192));
          }
          return btoa(text);
        });
        const fileId = crypto.randomUUID();
        const totalChunks = Math.floor(maxBytes / CHUNK_BYTES);
        const answered = new Promise<{ chunks?: number; bytes?: number; error?: string }>(
          (resolve) => {
            channel.onmessage = (event) => resolve(JSON.parse(String(event.data)));
          },
        );
        const start = performance.now();
        let sent = 0;
        while (sent < totalChunks && performance.now() - start < maxMs) {
          if (channel.bufferedAmount > HIGH) {
            channel.bufferedAmountLowThreshold = LOW;
            await new Promise((resolve) =>
              channel.addEventListener('bufferedamountlow', resolve, { once: true }),
            );
          }
          channel.send(
            JSON.stringify({
              type: 'file-chunk',
              fileId,
              chunkIndex: sent,
              totalChunks,
              data: pool[sent % pool.length],
            }),
          );
          sent += 1;
        }
        channel.send(JSON.stringify({ type: 'bench-end', count: sent }));
        const reply = await answered;
        const ms = performance.now() - start;
        if (reply.error) throw new Error(`raw chunks: ${reply.error}`);
        if (reply.chunks !== sent || reply.bytes !== sent * CHUNK_BYTES) {
          throw new Error(`raw chunks: ${reply.chunks} of ${sent} arrived, ${reply.bytes} bytes`);
        }
        return { chunks: sent, bytes: reply.bytes, ms };
      },
      { answer, maxBytes, maxMs },
    );
  } finally {
    for (const page of [sender, receiver]) {
      await page.evaluate(() => (window as ProbeWindow).chunkProbePeer?.close()).catch(() => {});
    }
  }
}
