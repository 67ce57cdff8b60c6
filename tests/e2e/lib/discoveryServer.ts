// A discovery server (build/bin/kelvoran-discovery) at the web build's default address,
// ws://127.0.0.1:8787. Tests that start one run inside their own network namespace, whose
// loopback is theirs alone, so the fixed port clashes with nothing.
import { setTimeout as sleep } from 'node:timers/promises';
import { join } from 'node:path';
import { BIN_DIR } from './paths.js';
import { OwnedProcess } from './processes.js';

export const DISCOVERY_PORT = 8787;
export const DISCOVERY_URL = `ws://127.0.0.1:${DISCOVERY_PORT}`;
const READY_TIMEOUT_MS = 20_000;

export interface Health {
  nodes: number;
  peers: number;
}

export class DiscoveryServer {
  private constructor(readonly process: OwnedProcess) {}

  /** `extraArgs` are further options, such as a TURN relay's. */
  static async start(extraArgs: string[] = []): Promise<DiscoveryServer> {
    const address = `127.0.0.1:${DISCOVERY_PORT}`;
    const process = OwnedProcess.start('discovery', join(BIN_DIR, 'kelvoran-discovery'), [
      '--listen',
      address,
      '--public-url',
      DISCOVERY_URL,
      ...extraArgs,
    ]);
    const server = new DiscoveryServer(process);
    const deadline = Date.now() + READY_TIMEOUT_MS;
    for (;;) {
      try {
        await server.health();
        return server;
      } catch (error) {
        if (!process.running || Date.now() > deadline) {
          await process.stop();
          throw new Error(`discovery server not ready: ${error}\n${process.report()}`);
        }
        await sleep(100);
      }
    }
  }

  async health(): Promise<Health> {
    const response = await fetch(`http://127.0.0.1:${DISCOVERY_PORT}/health`);
    if (!response.ok) throw new Error(`/health answered ${response.status}`);
    return (await response.json()) as Health;
  }

  async stop(): Promise<void> {
    await this.process.stop();
  }
}
