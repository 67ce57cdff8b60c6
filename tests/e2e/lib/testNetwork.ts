// The address run.sh gives the namespace's one non-loopback interface, which every WebRTC
// candidate of the pages uses. Taking it away cuts the sessions between pages while the
// discovery server, on loopback, stays reachable.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);
const TEST_NET = '198.18.0.0/15';

export interface TestAddress {
  readonly device: string;
  /** With its prefix length, as `ip` writes it: "198.18.0.1/15". */
  readonly address: string;
}

export async function findTestAddress(): Promise<TestAddress> {
  const { stdout } = await run('ip', ['-o', '-4', 'addr', 'show', 'to', TEST_NET]);
  const match = /^\d+:\s+(\S+)\s+inet\s+(\S+)/m.exec(stdout);
  if (!match) throw new Error(`no ${TEST_NET} address in this namespace`);
  return { device: match[1]!, address: match[2]! };
}

export async function removeAddress({ device, address }: TestAddress): Promise<void> {
  await run('ip', ['addr', 'del', address, 'dev', device]);
}

/** Puts the address back, and the on-link default route if it went with the address. */
export async function restoreAddress({ device, address }: TestAddress): Promise<void> {
  const present = await run('ip', ['-o', '-4', 'addr', 'show', 'dev', device]);
  if (!present.stdout.includes(` ${address} `)) {
    await run('ip', ['addr', 'add', address, 'dev', device]);
  }
  const routes = await run('ip', ['-4', 'route', 'show', 'default']);
  if (routes.stdout.trim() === '') await run('ip', ['route', 'add', 'default', 'dev', device]);
}
