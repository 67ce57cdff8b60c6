// RTP counters of a call's connection, summed by direction and kind, for diagnostics and
// end-to-end checks (packets rising, frames drawn).

export interface RtpCounters {
  packets: number;
  bytes: number;
  /** Video only: frames decoded (inbound) or encoded (outbound). */
  frames: number;
  /** Video only: the last frame's size, 0 when unknown. */
  frameWidth: number;
  frameHeight: number;
  /**
   * Audio only, inbound: the received sound's total energy. Packets keep coming while the
   * sender is muted (it sends silence), so only this says whether anything is heard.
   */
  energy: number;
}

export interface CallRtpStats {
  inbound: { audio: RtpCounters; video: RtpCounters };
  outbound: { audio: RtpCounters; video: RtpCounters };
}

const empty = (): RtpCounters => ({
  packets: 0,
  bytes: 0,
  frames: 0,
  frameWidth: 0,
  frameHeight: 0,
  energy: 0,
});

export function emptyRtpStats(): CallRtpStats {
  return {
    inbound: { audio: empty(), video: empty() },
    outbound: { audio: empty(), video: empty() },
  };
}

type Entry = Record<string, unknown>;

const num = (value: unknown): number =>
  typeof value === 'number' && Number.isFinite(value) ? value : 0;

/** Adds the report's inbound-rtp and outbound-rtp entries into `into`. */
export function addRtpStats(into: CallRtpStats, report: RTCStatsReport): CallRtpStats {
  report.forEach((raw) => {
    const entry = raw as Entry;
    const kind = entry.kind ?? entry.mediaType;
    if (kind !== 'audio' && kind !== 'video') return;
    let counters: RtpCounters;
    if (entry.type === 'inbound-rtp') {
      counters = into.inbound[kind];
      counters.packets += num(entry.packetsReceived);
      counters.bytes += num(entry.bytesReceived);
      counters.frames += num(entry.framesDecoded);
      counters.energy += num(entry.totalAudioEnergy);
    } else if (entry.type === 'outbound-rtp') {
      counters = into.outbound[kind];
      counters.packets += num(entry.packetsSent);
      counters.bytes += num(entry.bytesSent);
      counters.frames += num(entry.framesEncoded);
    } else {
      return;
    }
    if (num(entry.frameWidth) > 0) {
      counters.frameWidth = num(entry.frameWidth);
      counters.frameHeight = num(entry.frameHeight);
    }
  });
  return into;
}
