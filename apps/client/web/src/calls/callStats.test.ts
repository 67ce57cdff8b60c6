import { describe, expect, it } from 'vitest';
import { addRtpStats, emptyRtpStats } from './callStats';

const report = (entries: Record<string, unknown>[]) =>
  new Map(entries.map((entry, at) => [`s${at}`, entry])) as unknown as RTCStatsReport;

describe('call RTP counters', () => {
  it('sums inbound and outbound RTP by kind across reports, and ignores other entries', () => {
    const totals = emptyRtpStats();
    addRtpStats(
      totals,
      report([
        {
          type: 'inbound-rtp',
          kind: 'audio',
          packetsReceived: 10,
          bytesReceived: 900,
          totalAudioEnergy: 0.25,
        },
        {
          type: 'inbound-rtp',
          kind: 'video',
          packetsReceived: 5,
          framesDecoded: 3,
          frameWidth: 640,
          frameHeight: 480,
        },
        { type: 'outbound-rtp', kind: 'video', packetsSent: 7, framesEncoded: 4 },
        { type: 'candidate-pair', kind: 'audio', packetsReceived: 99 },
        { type: 'inbound-rtp', kind: 'data', packetsReceived: 99 },
      ]),
    );
    addRtpStats(totals, report([{ type: 'inbound-rtp', mediaType: 'audio', packetsReceived: 2 }]));
    expect(totals.inbound.audio).toMatchObject({ packets: 12, bytes: 900, energy: 0.25 });
    expect(totals.inbound.video).toEqual({
      packets: 5,
      bytes: 0,
      frames: 3,
      frameWidth: 640,
      frameHeight: 480,
      energy: 0,
    });
    expect(totals.outbound.video).toMatchObject({ packets: 7, frames: 4 });
    expect(totals.outbound.audio.packets).toBe(0);
  });
});
