// A headless host (build/bin/kelvoran-headless) on its own data directory, and a client of its
// command bridge for the test process itself: the same WebSocket the page uses, with the
// token and our own Origin.
import { join } from 'node:path';
import WebSocket from 'ws';
import { BIN_DIR, WEB_ROOT } from './paths.js';
import { OwnedProcess, withTimeout } from './processes.js';

const START_TIMEOUT_MS = 30_000;
const CALL_TIMEOUT_MS = 30_000;
const FIRST_LINE = /^http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9A-Za-z_-]+)$/;

export interface HostOptions {
  port?: number;
  /** Further options, such as a mailbox's `--password-file` and `--browser`. */
  extraArgs?: string[];
  /** Environment added for the host, such as a HOME of its own (its downloads folder). */
  env?: Record<string, string>;
  /** The host's working directory. */
  cwd?: string;
}

type Reply = { id: number; ok: true; value: unknown } | { id: number; ok: false; error: string };

export class HeadlessHost {
  private socket: Promise<WebSocket> | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, (reply: Reply) => void>();

  private constructor(
    readonly process: OwnedProcess,
    /** The address to open in the browser, token included. */
    readonly url: string,
    readonly port: number,
    readonly token: string,
  ) {}

  /**
   * `port` 0 takes a free one. A page's storage (its device ID among it) belongs to the
   * origin, port included, so a host that comes back for the same device keeps its port.
   */
  static async start(
    name: string,
    dataDir: string,
    { port = 0, extraArgs = [], env, cwd }: HostOptions = {},
  ): Promise<HeadlessHost> {
    const process = OwnedProcess.start(
      name,
      join(BIN_DIR, 'kelvoran-headless'),
      ['--data-dir', dataDir, '--port', String(port), '--web-root', WEB_ROOT, ...extraArgs],
      { env, cwd },
    );
    try {
      const line = await process.readFirstLine(START_TIMEOUT_MS);
      const match = FIRST_LINE.exec(line);
      if (!match) throw new Error(`${name}: unexpected first line ${JSON.stringify(line)}`);
      return new HeadlessHost(process, line, Number(match[1]), match[2]!);
    } catch (error) {
      await process.stop();
      throw new Error(`${error instanceof Error ? error.message : error}\n${process.report()}`);
    }
  }

  get origin(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  /** Calls a core command through the bridge; resolves with its value, rejects with its text. */
  async invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const socket = await this.connect();
    const id = this.nextId++;
    const reply = new Promise<Reply>((resolve) => this.pending.set(id, resolve));
    socket.send(JSON.stringify({ id, cmd, args }));
    const answer = await withTimeout(reply, CALL_TIMEOUT_MS, `no answer to ${cmd}`);
    if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
    return answer.value as T;
  }

  async stop(): Promise<void> {
    const socket = this.socket;
    this.socket = null;
    if (socket) (await socket.catch(() => null))?.terminate();
    await this.process.stop();
  }

  private connect(): Promise<WebSocket> {
    this.socket ??= new Promise((resolve, reject) => {
      const url = `ws://127.0.0.1:${this.port}/ipc?token=${encodeURIComponent(this.token)}`;
      const socket = new WebSocket(url, { origin: this.origin });
      socket.once('open', () => resolve(socket));
      socket.once('error', reject);
      socket.on('message', (data) => {
        const reply = JSON.parse(String(data)) as Reply;
        this.pending.get(reply.id)?.(reply);
        this.pending.delete(reply.id);
      });
      socket.on('close', () => {
        this.socket = null;
        for (const resolve of this.pending.values()) {
          resolve({ id: 0, ok: false, error: 'bridge socket closed' });
        }
        this.pending.clear();
      });
    });
    return this.socket;
  }
}
