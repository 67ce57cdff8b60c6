// The reference the discovery server is measured against: a single-process Node relay on the
// `ws` package doing the same work with the same frames. Each connection answers an Ed25519
// challenge before it is routable; frames are size-checked, parsed, validated field by field
// and rate-limited; signals are rebuilt from the fields clients accept.
//
//   node relay.js [--listen HOST:PORT]      prints "[discovery] listening on HOST:PORT"
'use strict';

const crypto = require('node:crypto');
const http = require('node:http');
const { WebSocketServer } = require('ws');

const MAX_FRAME_CHARS = 65536;
const RATE_PER_SECOND = Number(process.env.RELAY_RATE_LIMIT || 100);
const RATE_BURST = Number(process.env.RELAY_RATE_BURST || 1000);
const PING_INTERVAL_MS = 30000;
const AUTH_TIMEOUT_MS = 60000;
// DER prefix of an Ed25519 SubjectPublicKeyInfo; the raw 32-byte key follows it.
const ED25519_SPKI_PREFIX = Buffer.from('302a300506032b6570032100', 'hex');

const listenArg = process.argv.indexOf('--listen');
const [host, port] = (listenArg > 0 ? process.argv[listenArg + 1] : '127.0.0.1:0').split(':');

const peers = new Map(); // peer ID -> Set of authenticated connections

function peerIdOf(value) {
  return typeof value === 'string' && /^[0-9a-fA-F]{64}$/.test(value) ? value.toLowerCase() : null;
}

function signalPayload(payload) {
  if (typeof payload !== 'object' || payload === null || Array.isArray(payload)) return null;
  if (payload.type === 'offer' || payload.type === 'answer') {
    return typeof payload.sdp === 'string' ? { type: payload.type, sdp: payload.sdp } : null;
  }
  if (payload.type === 'ice-candidate') {
    const { candidate, sdpMid, sdpMLineIndex } = payload;
    if (typeof candidate !== 'string' || sdpMid === undefined || sdpMLineIndex === undefined) {
      return null;
    }
    if (sdpMid !== null && typeof sdpMid !== 'string') return null;
    if (sdpMLineIndex !== null && !Number.isInteger(sdpMLineIndex)) return null;
    return { type: 'ice-candidate', candidate, sdpMid, sdpMLineIndex };
  }
  return null;
}

function send(ws, frame) {
  if (ws.readyState === ws.OPEN) ws.send(typeof frame === 'string' ? frame : JSON.stringify(frame));
}

function devicesOf(peerId, except) {
  const set = peers.get(peerId);
  return set ? [...set].filter((ws) => ws !== except) : [];
}

function relay(from, target, frame) {
  const text = JSON.stringify(frame);
  if (text.length > MAX_FRAME_CHARS) {
    send(from, { type: 'error', message: 'frame too large to relay' });
    return;
  }
  for (const ws of devicesOf(target, from)) send(ws, text);
}

function authenticate(ws) {
  const c = ws.client;
  c.authenticated = true;
  c.challenge = null;
  if (!peers.has(c.peerId)) peers.set(c.peerId, new Set());
  for (const old of peers.get(c.peerId)) {
    if (old.client.deviceId === c.deviceId) {
      peers.get(c.peerId).delete(old);
      old.client.authenticated = false;
      old.close(1008, 'replaced by a newer connection');
    }
  }
  peers.get(c.peerId).add(ws);
  send(ws, { type: 'ice-servers', servers: [] });
  send(ws, {
    type: 'network-map',
    topology: {
      servers: [{ url: publicUrl, peerCount: peers.size, geo: null, version: 'reference' }],
      peers: [
        {
          peerId: c.peerId,
          displayName: c.displayName,
          fingerprint: c.peerId.slice(-6),
          serverUrl: publicUrl,
          geo: null,
        },
      ],
    },
  });
}

function leave(ws) {
  const c = ws.client;
  clearInterval(c.pinger);
  clearTimeout(c.authTimer);
  if (c.authenticated) {
    const set = peers.get(c.peerId);
    set.delete(ws);
    if (set.size === 0) peers.delete(c.peerId);
  }
}

function admit(c) {
  const now = performance.now();
  c.tokens = Math.min(RATE_BURST, c.tokens + ((now - c.last) / 1000) * RATE_PER_SECOND);
  c.last = now;
  if (c.tokens < 1) return false;
  c.tokens -= 1;
  return true;
}

function onFrame(ws, text) {
  const c = ws.client;
  let frame;
  try {
    frame = JSON.parse(text);
  } catch {
    send(ws, { type: 'error', message: 'invalid JSON' });
    return;
  }
  if (typeof frame !== 'object' || frame === null || typeof frame.type !== 'string') {
    send(ws, { type: 'error', message: 'frame must be a JSON object with a string type' });
    return;
  }
  switch (frame.type) {
    case 'register': {
      const peerId = peerIdOf(frame.peerId);
      if (!peerId || typeof frame.displayName !== 'string') {
        send(ws, { type: 'error', message: 'invalid register frame' });
        return;
      }
      if (c.registered) {
        send(ws, { type: 'error', message: 'already registered' });
        return;
      }
      c.registered = true;
      c.peerId = peerId;
      c.displayName = frame.displayName;
      c.deviceId = typeof frame.deviceId === 'string' ? frame.deviceId : '';
      c.challenge = crypto.randomBytes(48);
      send(ws, { type: 'challenge', nonce: c.challenge.toString('hex') });
      return;
    }
    case 'challenge-response': {
      const sig = frame.signature;
      if (typeof sig !== 'string' || !/^[0-9a-fA-F]{128}$/.test(sig)) {
        send(ws, { type: 'error', message: 'invalid challenge-response frame' });
        return;
      }
      if (!c.registered) return send(ws, { type: 'error', message: 'not registered' });
      if (c.authenticated) return send(ws, { type: 'error', message: 'already authenticated' });
      const key = crypto.createPublicKey({
        key: Buffer.concat([ED25519_SPKI_PREFIX, Buffer.from(c.peerId, 'hex')]),
        format: 'der',
        type: 'spki',
      });
      if (!crypto.verify(null, c.challenge, key, Buffer.from(sig, 'hex'))) {
        send(ws, { type: 'error', message: 'challenge verification failed' });
        ws.close(1008, 'challenge verification failed');
        return;
      }
      authenticate(ws);
      return;
    }
    case 'pong':
      c.pongPending = false;
      return;
    case 'connect-to-peer': {
      const target = peerIdOf(frame.targetPeerId);
      if (!target) return send(ws, { type: 'error', message: 'invalid connect-to-peer frame' });
      if (!c.authenticated) {
        return send(ws, {
          type: 'connect-result', targetPeerId: target, connected: false, reason: 'not registered',
        });
      }
      const devices = devicesOf(target, ws);
      if (devices.length === 0) {
        return send(ws, {
          type: 'connect-result', targetPeerId: target, connected: false, reason: 'peer offline',
        });
      }
      send(ws, { type: 'connect-result', targetPeerId: target, connected: true });
      const announce = JSON.stringify({
        type: 'connect-result', targetPeerId: c.peerId, connected: true,
      });
      for (const d of devices) send(d, announce);
      return;
    }
    case 'signal': {
      const target = peerIdOf(frame.targetPeerId);
      const payload = signalPayload(frame.payload);
      if (!target || !payload) return send(ws, { type: 'error', message: 'invalid signal frame' });
      if (!c.authenticated) return send(ws, { type: 'error', message: 'not registered' });
      relay(ws, target, { type: 'signal', fromPeerId: c.peerId, payload });
      return;
    }
    case 'contact-request': {
      const target = peerIdOf(frame.targetPeerId);
      if (!target || typeof frame.displayName !== 'string') {
        return send(ws, { type: 'error', message: 'invalid contact-request frame' });
      }
      if (!c.authenticated) return send(ws, { type: 'error', message: 'not registered' });
      relay(ws, target, {
        type: 'contact-request', fromPeerId: c.peerId, displayName: frame.displayName,
      });
      return;
    }
    default:
      send(ws, { type: 'error', message: 'unknown frame type' });
  }
}

const server = http.createServer((req, res) => {
  if (req.url === '/health' && req.method === 'GET') {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ nodes: 1, peers: peers.size }));
    return;
  }
  res.writeHead(404);
  res.end();
});
const wss = new WebSocketServer({ server, maxPayload: 3 * MAX_FRAME_CHARS });
let publicUrl = '';

wss.on('connection', (ws) => {
  const c = {
    registered: false, authenticated: false, peerId: '', displayName: '', deviceId: '',
    challenge: null, tokens: RATE_BURST, last: performance.now(), pongPending: false,
  };
  ws.client = c;
  c.authTimer = setTimeout(() => {
    if (!c.authenticated) ws.close(1008, 'authentication timeout');
  }, AUTH_TIMEOUT_MS);
  c.pinger = setInterval(() => {
    if (c.pongPending) return ws.terminate();
    c.pongPending = true;
    send(ws, '{"type":"ping"}');
  }, PING_INTERVAL_MS);
  ws.on('message', (data, isBinary) => {
    if (!admit(c)) return;
    if (isBinary) return send(ws, { type: 'error', message: 'binary frames are not accepted' });
    const text = data.toString();
    if (text.length > MAX_FRAME_CHARS) {
      send(ws, { type: 'error', message: 'frame too large' });
      ws.close(1009, 'frame too large');
      return;
    }
    onFrame(ws, text);
  });
  ws.on('close', () => leave(ws));
  ws.on('error', () => {});
});

server.listen(Number(port), host, () => {
  const address = server.address();
  publicUrl = `ws://${address.address}:${address.port}`;
  console.log(`[discovery] listening on ${address.address}:${address.port}`);
});
process.on('SIGTERM', () => process.exit(0));
