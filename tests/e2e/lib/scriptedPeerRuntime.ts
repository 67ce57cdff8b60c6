// The page half of the scripted peers (scriptedPeers.ts): real RTCPeerConnections with the
// application's one data channel ("data", ordered), one per scripted peer and remote peer, all
// in one page. The test process relays their signals through each peer's discovery
// connection and hears of channel openings, closings and received messages through the
// page's `__scriptedOut` binding.
//
// Group chat is answered here, without a round through the test process: a "chat" to a group
// whose key the peer holds is checked, its body opened by a core (`decrypt_group_message` over
// the bridge socket of a headless host that serves this page), and answered with
// "message-delivered", as a member's client would answer it.
//
// A peer made a voice answerer takes the bot voice connection of a call here too: it answers
// the "voice-sdp" offer from a connection of its own carrying the page's fake microphone, and
// trades "voice-ice" with the caller over the data channel.
//
// `installScriptedRuntime` is sent to the page whole (page.evaluate), so it names nothing
// outside itself.

/** What the page tells the test process, through its `__scriptedOut` binding. */
export type RuntimeEvent =
  | { kind: 'signal'; local: string; remote: string; payload: Record<string, unknown> }
  | { kind: 'open'; local: string; remote: string }
  | { kind: 'close'; local: string; remote: string }
  | { kind: 'message'; local: string; remote: string; text: string };

/** Group chat as the page's peers have seen it so far. */
export interface ChatTally {
  /** Chats to a group the receiving peer holds a key for. */
  received: number;
  /** Of those, opened and answered with "message-delivered". */
  answered: number;
  /** Refused by the checks, or not opened under the held key. */
  refused: number;
  /** The opened texts of the latest chat each peer answered, by peer ID. */
  latest: Record<string, string>;
}

export interface ScriptedRuntime {
  /** A session of `local` with `remote`; the offering side opens the data channel. */
  open(local: string, remote: string, offering: boolean): Promise<void>;
  signal(local: string, remote: string, payload: Record<string, unknown>): Promise<void>;
  /** Sends a text on the open channel; false when there is none. */
  send(local: string, remote: string, text: string): boolean;
  isOpen(local: string, remote: string): boolean;
  /**
   * The certificate fingerprints the session's two descriptions announce ("a=fingerprint:"),
   * this end's first; null before both are set.
   */
  fingerprints(local: string, remote: string): { local: string; remote: string } | null;
  close(local: string, remote: string): void;
  /** The group key `local` answers the group's chat with; null forgets it. */
  setGroupKey(local: string, groupId: string, keyHex: string | null): void;
  tally(): ChatTally;
  /** From now on `local` answers bot voice offers with a fake microphone. */
  answerVoice(local: string): void;
  /** RTP packets of `local`'s voice connection with `remote`; null while there is none. */
  voiceStats(local: string, remote: string): Promise<VoiceStats | null>;
}

export interface VoiceStats {
  inboundAudioPackets: number;
  outboundAudioPackets: number;
}

declare global {
  interface Window {
    __scripted?: ScriptedRuntime;
    __scriptedOut?: (event: RuntimeEvent) => Promise<void>;
  }
}

/** Installs `window.__scripted`; `bridgeUrl` is the serving host's `/ipc` socket with its token. */
export async function installScriptedRuntime(bridgeUrl: string): Promise<void> {
  if (window.__scripted) return;
  const out = (event: RuntimeEvent) => {
    void window.__scriptedOut?.(event);
  };

  // ---- the core's bridge: `{id, cmd, args}` answered by `{id, ok, value | error}` ----
  const socket = new WebSocket(bridgeUrl);
  const pending = new Map<number, { resolve(value: unknown): void; reject(e: Error): void }>();
  let nextCall = 1;
  socket.onmessage = (event) => {
    const reply = JSON.parse(String(event.data)) as {
      id: number;
      ok: boolean;
      value?: unknown;
      error?: string;
    };
    const call = pending.get(reply.id);
    pending.delete(reply.id);
    if (reply.ok) call?.resolve(reply.value);
    else call?.reject(new Error(reply.error ?? 'bridge call failed'));
  };
  await new Promise<void>((resolve, reject) => {
    socket.onopen = () => resolve();
    socket.onerror = () => reject(new Error('bridge socket did not open'));
  });
  const core = (cmd: string, args: Record<string, unknown>) =>
    new Promise<unknown>((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      socket.send(JSON.stringify({ id, cmd, args }));
    });

  // ---- sessions ----
  interface Session {
    pc: RTCPeerConnection;
    channel: RTCDataChannel | null;
    /** Settles once a remote description is set; candidates wait for it. */
    described: Promise<void>;
    markDescribed(): void;
  }
  const sessions = new Map<string, Session>();
  const keyOf = (local: string, remote: string) => `${local}|${remote}`;
  const groupKeys = new Map<string, string>();
  const tally: ChatTally = { received: 0, answered: 0, refused: 0, latest: {} };
  const sdpSessionId = (sdp: string) => /^o=\S+ (\S+) /m.exec(sdp)?.[1] ?? null;

  const answerChat = (local: string, remote: string, session: Session, message: unknown) => {
    const m = message as Record<string, unknown> | null;
    if (typeof m !== 'object' || m === null) return false;
    const groupId = m.recipientPeerId;
    const key = typeof groupId === 'string' ? groupKeys.get(`${local}|${groupId}`) : undefined;
    if (key === undefined) return false;
    tally.received += 1;
    const { id, body } = m;
    const wellFormed =
      typeof id === 'string' &&
      id.length > 0 &&
      id.length <= 64 &&
      m.senderPeerId === remote &&
      m.encrypted === true &&
      typeof body === 'string' &&
      /^[0-9a-f]+$/.test(body);
    if (!wellFormed) {
      tally.refused += 1;
      return true;
    }
    core('decrypt_group_message', { keyHex: key, ciphertextHex: body }).then(
      (text) => {
        tally.answered += 1;
        tally.latest[local] = String(text);
        session.channel?.send(
          JSON.stringify({ type: 'message-delivered', messageIds: [id], v: 1 }),
        );
      },
      () => {
        tally.refused += 1;
      },
    );
    return true;
  };

  // ---- bot voice connections ----
  interface Voice {
    pc: RTCPeerConnection;
    microphone: MediaStream | null;
    /** Steps in arrival order: the answer first, candidates after it. */
    queue: Promise<void>;
  }
  const voiceAnswerers = new Set<string>();
  const voices = new Map<string, Voice>();
  const closeVoice = (key: string) => {
    const voice = voices.get(key);
    voices.delete(key);
    voice?.pc.close();
    for (const track of voice?.microphone?.getTracks() ?? []) track.stop();
  };
  const sendOn = (channel: RTCDataChannel, message: Record<string, unknown>) => {
    if (channel.readyState === 'open') channel.send(JSON.stringify({ ...message, v: 1 }));
  };

  const onVoice = (local: string, remote: string, channel: RTCDataChannel, text: string) => {
    let m: Record<string, unknown>;
    try {
      m = JSON.parse(text) as Record<string, unknown>;
    } catch {
      return;
    }
    const key = keyOf(local, remote);
    if (m.type === 'voice-sdp' && m.sdpType === 'offer' && typeof m.sdp === 'string') {
      closeVoice(key);
      const pc = new RTCPeerConnection();
      const voice: Voice = { pc, microphone: null, queue: Promise.resolve() };
      voices.set(key, voice);
      pc.onicecandidate = (event) => {
        const candidate = event.candidate;
        if (!candidate || !candidate.candidate) return;
        sendOn(channel, {
          type: 'voice-ice',
          candidate: candidate.candidate,
          mid: candidate.sdpMid,
        });
      };
      const offer = m.sdp;
      voice.queue = (async () => {
        voice.microphone = await navigator.mediaDevices.getUserMedia({ audio: true });
        if (voices.get(key) !== voice) {
          for (const track of voice.microphone.getTracks()) track.stop();
          return;
        }
        for (const track of voice.microphone.getAudioTracks()) pc.addTrack(track, voice.microphone);
        await pc.setRemoteDescription({ type: 'offer', sdp: offer });
        const answer = await pc.createAnswer();
        await pc.setLocalDescription(answer);
        sendOn(channel, { type: 'voice-sdp', sdp: answer.sdp ?? '', sdpType: 'answer' });
      })().catch(() => {});
    } else if (m.type === 'voice-ice' && typeof m.candidate === 'string') {
      const voice = voices.get(key);
      if (!voice) return;
      const candidate = m.candidate;
      const sdpMid = typeof m.mid === 'string' ? m.mid : null;
      voice.queue = voice.queue.then(() =>
        voice.pc.addIceCandidate({ candidate, sdpMid }).catch(() => {}),
      );
    }
  };

  const attach = (local: string, remote: string, session: Session, channel: RTCDataChannel) => {
    session.channel = channel;
    channel.onopen = () => out({ kind: 'open', local, remote });
    channel.onclose = () => {
      if (sessions.get(keyOf(local, remote)) === session) sessions.delete(keyOf(local, remote));
      closeVoice(keyOf(local, remote));
      out({ kind: 'close', local, remote });
    };
    channel.onmessage = (event) => {
      const text = String(event.data);
      // Only chats are read here; everything else goes to the test process as it came.
      if (text.startsWith('{"type":"chat"')) {
        try {
          const parsed = JSON.parse(text) as { message?: unknown };
          if (answerChat(local, remote, session, parsed.message)) return;
        } catch {
          // Not JSON: the test process sees it as it is.
        }
      }
      if (voiceAnswerers.has(local) && text.includes('"type":"voice-')) {
        onVoice(local, remote, channel, text);
      }
      out({ kind: 'message', local, remote, text });
    };
  };

  const create = (local: string, remote: string): Session => {
    sessions.get(keyOf(local, remote))?.pc.close();
    const pc = new RTCPeerConnection();
    let markDescribed = () => {};
    const described = new Promise<void>((resolve) => {
      markDescribed = resolve;
    });
    const session: Session = { pc, channel: null, described, markDescribed };
    sessions.set(keyOf(local, remote), session);
    pc.onicecandidate = (event) => {
      const candidate = event.candidate;
      if (!candidate || !candidate.candidate) return;
      out({
        kind: 'signal',
        local,
        remote,
        payload: {
          type: 'ice-candidate',
          candidate: candidate.candidate,
          sdpMid: candidate.sdpMid ?? null,
          sdpMLineIndex: candidate.sdpMLineIndex ?? null,
        },
      });
    };
    pc.ondatachannel = (event) => attach(local, remote, session, event.channel);
    return session;
  };

  const runtime: ScriptedRuntime = {
    async open(local, remote, offering) {
      const session = create(local, remote);
      if (!offering) return;
      attach(local, remote, session, session.pc.createDataChannel('data', { ordered: true }));
      const offer = await session.pc.createOffer();
      await session.pc.setLocalDescription(offer);
      out({ kind: 'signal', local, remote, payload: { type: 'offer', sdp: offer.sdp ?? '' } });
    },

    async signal(local, remote, payload) {
      let session = sessions.get(keyOf(local, remote));
      if (payload.type === 'offer') {
        const sdp = String(payload.sdp);
        const known = session?.pc.remoteDescription?.sdp;
        const fresh =
          !session ||
          session.pc.connectionState === 'closed' ||
          session.pc.connectionState === 'failed' ||
          (known !== undefined && sdpSessionId(known) !== sdpSessionId(sdp));
        if (fresh) session = create(local, remote);
        const pc = session!.pc;
        await pc.setRemoteDescription({ type: 'offer', sdp });
        session!.markDescribed();
        const answer = await pc.createAnswer();
        await pc.setLocalDescription(answer);
        out({ kind: 'signal', local, remote, payload: { type: 'answer', sdp: answer.sdp ?? '' } });
        return;
      }
      if (!session) return;
      if (payload.type === 'answer') {
        await session.pc.setRemoteDescription({ type: 'answer', sdp: String(payload.sdp) });
        session.markDescribed();
        return;
      }
      if (payload.type === 'ice-candidate') {
        const pc = session.pc;
        // Not awaited in a chain: a connection that closes meanwhile never settles it.
        void session.described.then(() =>
          pc
            .addIceCandidate({
              candidate: String(payload.candidate),
              sdpMid: (payload.sdpMid as string | null) ?? null,
              sdpMLineIndex: (payload.sdpMLineIndex as number | null) ?? null,
            })
            .catch(() => {}),
        );
      }
    },

    send(local, remote, text) {
      const channel = sessions.get(keyOf(local, remote))?.channel;
      if (channel?.readyState !== 'open') return false;
      channel.send(text);
      return true;
    },

    isOpen(local, remote) {
      return sessions.get(keyOf(local, remote))?.channel?.readyState === 'open';
    },

    fingerprints(local, remote) {
      const pc = sessions.get(keyOf(local, remote))?.pc;
      const of = (sdp: string | undefined) =>
        /^a=fingerprint:([^\r\n]+)/m.exec(sdp ?? '')?.[1]?.trim() ?? null;
      const mine = of(pc?.localDescription?.sdp);
      const theirs = of(pc?.remoteDescription?.sdp);
      return mine !== null && theirs !== null ? { local: mine, remote: theirs } : null;
    },

    close(local, remote) {
      const session = sessions.get(keyOf(local, remote));
      sessions.delete(keyOf(local, remote));
      session?.pc.close();
    },

    setGroupKey(local, groupId, keyHex) {
      if (keyHex === null) groupKeys.delete(`${local}|${groupId}`);
      else groupKeys.set(`${local}|${groupId}`, keyHex);
    },

    tally: () => ({ ...tally, latest: { ...tally.latest } }),

    answerVoice(local) {
      voiceAnswerers.add(local);
    },

    async voiceStats(local, remote) {
      const pc = voices.get(keyOf(local, remote))?.pc;
      if (!pc) return null;
      const stats: VoiceStats = { inboundAudioPackets: 0, outboundAudioPackets: 0 };
      (await pc.getStats()).forEach((entry: Record<string, unknown>) => {
        if (entry.kind !== 'audio') return;
        if (entry.type === 'inbound-rtp')
          stats.inboundAudioPackets += Number(entry.packetsReceived);
        if (entry.type === 'outbound-rtp') stats.outboundAudioPackets += Number(entry.packetsSent);
      });
      return stats;
    },
  };
  window.__scripted = runtime;
}
