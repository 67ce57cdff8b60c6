// What one step of a transfer costs at each end's core, through a bridge socket of the page's
// own host: reading 16 chunks of a file (one sender read) and appending 16 decoded chunks to a
// partial file (one receiver write). Each side does these one after another per transfer, so
// their round trips bound its rate whatever the channel carries.
import { randomBytes } from 'node:crypto';
import type { FilePeer } from '../../tests/e2e/lib/fileTransfer.js';
import { figure, percentile } from './figures.js';
import { bridgeRoundTrips } from './pageProbes.js';

const CHUNK_BYTES = 65_536;
const CHUNKS_PER_CALL = 16;
const CALLS = 40;

export async function measureFileBridgeCosts(
  sender: FilePeer,
  receiver: FilePeer,
  path: string,
): Promise<void> {
  const reads = await bridgeRoundTrips(
    sender.page,
    sender.host.token,
    'read_file_chunks',
    Array.from({ length: CALLS }, (_, n) => ({
      path,
      offset: n * CHUNKS_PER_CALL * CHUNK_BYTES,
      count: CHUNKS_PER_CALL,
    })),
  );
  figure('p2p.file_read_16_chunks_p50', percentile(reads, 50), 'ms');

  const chunks = Array.from({ length: CHUNKS_PER_CALL }, () =>
    randomBytes(CHUNK_BYTES).toString('base64'),
  );
  const size = CALLS * CHUNKS_PER_CALL * CHUNK_BYTES;
  const { partId } = await receiver.host.invoke<{ partId: string }>('file_part_open', {
    size,
    meta: { bench: true },
  });
  try {
    const appends = await bridgeRoundTrips(
      receiver.page,
      receiver.host.token,
      'file_part_append',
      Array.from({ length: CALLS }, (_, n) => ({
        partId,
        offset: n * CHUNKS_PER_CALL * CHUNK_BYTES,
        data: chunks,
      })),
    );
    figure('p2p.file_append_16_chunks_p50', percentile(appends, 50), 'ms');
  } finally {
    await receiver.host.invoke('file_part_discard', { partId });
  }
}
