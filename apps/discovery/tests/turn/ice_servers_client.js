// Registers with a discovery server as a fresh identity and prints the ICE servers it hands out.
//   node ice_servers_client.js ws://127.0.0.1:PORT
'use strict';
const crypto = require('node:crypto');
const WebSocket = require('ws');

const { privateKey, publicKey } = crypto.generateKeyPairSync('ed25519');
// The raw key is the last 32 bytes of its SubjectPublicKeyInfo.
const peerId = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('hex');
const ws = new WebSocket(process.argv[2]);
ws.on('open', () => {
  ws.send(JSON.stringify({ type: 'register', peerId, displayName: 'turn check', deviceId: 'd' }));
});
ws.on('message', (data) => {
  const frame = JSON.parse(data.toString());
  if (frame.type === 'challenge') {
    const signature = crypto.sign(null, Buffer.from(frame.nonce, 'hex'), privateKey);
    ws.send(JSON.stringify({ type: 'challenge-response', signature: signature.toString('hex') }));
  } else if (frame.type === 'ice-servers') {
    console.log(JSON.stringify(frame.servers));
    process.exit(0);
  }
});
ws.on('error', (error) => {
  console.error(error.message);
  process.exit(1);
});
setTimeout(() => process.exit(1), 5000);
