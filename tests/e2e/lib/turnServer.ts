// Debian's coturn on 127.0.0.1, configured by scripts/turnserver-conf.sh with a shared secret
// made for this run; the discovery server hands out credentials derived from the same secret.
import { execFile } from 'node:child_process';
import { connect } from 'node:net';
import { randomBytes } from 'node:crypto';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import { REPO_ROOT } from './paths.js';
import { OwnedProcess } from './processes.js';

export const TURN_PORT = 3478;
const READY_TIMEOUT_MS = 10_000;

export class TurnServer {
  private constructor(
    readonly process: OwnedProcess,
    /** The file holding the shared secret, for the discovery server's `--turn-secret-file`. */
    readonly secretFile: string,
  ) {}

  /** Starts coturn with its configuration and secret in `privateDir` (a directory of the test). */
  static async start(privateDir: string): Promise<TurnServer> {
    const secretFile = join(privateDir, 'turn-secret');
    await writeFile(secretFile, randomBytes(24).toString('base64'), { mode: 0o600 });
    const { stdout } = await promisify(execFile)(join(REPO_ROOT, 'scripts', 'turnserver-conf.sh'), [
      String(TURN_PORT),
      secretFile,
      '49500',
      '49600',
      'kelvoran.test',
    ]);
    const config = join(privateDir, 'turnserver.conf');
    await writeFile(config, stdout, { mode: 0o600 });
    const process = OwnedProcess.start('turn', 'turnserver', ['-c', config]);
    const server = new TurnServer(process, secretFile);
    const deadline = Date.now() + READY_TIMEOUT_MS;
    // coturn buffers its log; it is ready once its TCP listener takes connections.
    while (!(await acceptsConnections(TURN_PORT))) {
      if (!process.running || Date.now() > deadline) {
        await process.stop();
        throw new Error(`coturn not ready\n${process.report()}`);
      }
      await sleep(100);
    }
    return server;
  }

  /** The discovery server's options that hand peers this relay. */
  discoveryArgs(): string[] {
    return [
      '--turn',
      `turn:127.0.0.1:${TURN_PORT}?transport=udp`,
      '--turn-secret-file',
      this.secretFile,
    ];
  }

  async stop(): Promise<void> {
    await this.process.stop();
  }
}

function acceptsConnections(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}
