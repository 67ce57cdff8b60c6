// What the debug hook shows of calls: the current call's state, its local and remote tracks
// and senders, and the RTP counters of a peer's connections. Nothing secret.

import type { MediaCounts, SessionMedia } from '../network/peerSession';
import type { VoiceConnection } from '../network/voiceConnection';
import type { ActiveCall, CallDirection, CallMediaType } from './callState';
import { addRtpStats, emptyRtpStats, type CallRtpStats } from './callStats';
import type { CurrentCall } from './currentCall';

/** Read-only facts about the current call for the debug hook; nothing secret. */
export interface CallDebugSnapshot {
  readonly state: ActiveCall['state'] | null;
  readonly peerId: string | null;
  readonly mediaType: CallMediaType | null;
  readonly direction: CallDirection | null;
  readonly startedAt: number | null;
  readonly isMuted: boolean;
  readonly isVideoOff: boolean;
  readonly isScreenSharing: boolean;
  readonly remoteIsScreenSharing: boolean;
  readonly callSenders: number;
  readonly localTracks: { kind: string; readyState: string; enabled: boolean }[];
  readonly remoteTracks: { kind: string; readyState: string; muted: boolean }[];
  readonly botVoice: boolean;
  /** The session's media figures, when the call's session exists. */
  readonly media: MediaCounts | null;
}

/** The debug hook's figures of one peer's connections, with the call's media counts. */
export interface CallStatsSnapshot extends CallRtpStats {
  readonly media: MediaCounts | null;
}

export function callDebugSnapshot(
  call: CurrentCall | null,
  media: SessionMedia | null,
): CallDebugSnapshot {
  const view = call?.view;
  const tracks = view?.localStream?.getTracks() ?? [];
  const screen = call?.screenTrack ? [call.screenTrack] : [];
  return {
    state: view?.state ?? null,
    peerId: view?.peerId ?? null,
    mediaType: view?.mediaType ?? null,
    direction: view?.direction ?? null,
    startedAt: view?.startedAt ?? null,
    isMuted: view?.isMuted ?? false,
    isVideoOff: view?.isVideoOff ?? false,
    isScreenSharing: view?.isScreenSharing ?? false,
    remoteIsScreenSharing: view?.remoteIsScreenSharing ?? false,
    callSenders: call?.senders.length ?? 0,
    localTracks: [...tracks, ...screen].map((track) => ({
      kind: track.kind,
      readyState: track.readyState,
      enabled: track.enabled,
    })),
    remoteTracks: (view?.remoteStream?.getTracks() ?? []).map((track) => ({
      kind: track.kind,
      readyState: track.readyState,
      muted: track.muted,
    })),
    botVoice: call?.voice != null,
    media: call ? (media?.mediaCounts() ?? null) : null,
  };
}

/** Sums the counters of the peer's sessions and its bot voice connection, if any. */
export async function peerCallStats(
  sessions: readonly (SessionMedia | null)[],
  voice: VoiceConnection | null,
): Promise<CallStatsSnapshot> {
  const totals = emptyRtpStats();
  const reports: Promise<RTCStatsReport>[] = [];
  let media: MediaCounts | null = null;
  for (const session of sessions) {
    if (!session) continue;
    media ??= session.mediaCounts();
    reports.push(session.getStats());
  }
  if (voice) reports.push(voice.getStats());
  for (const report of await Promise.allSettled(reports)) {
    if (report.status === 'fulfilled') addRtpStats(totals, report.value);
  }
  return { ...totals, media };
}
