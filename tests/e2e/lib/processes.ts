// Child processes owned by a test: their output is kept (the last lines are printed when a
// test fails) and they are stopped with SIGTERM, then SIGKILL if they linger.
import { spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';

/** How long a stopped process may take to exit before it is killed. */
const STOP_GRACE_MS = 10_000;
/** Lines of output kept per process for the failure report. */
const KEPT_LINES = 200;

export class OwnedProcess {
  readonly output: string[] = [];
  private readonly exited: Promise<number | null>;
  private readonly firstLine: Promise<string>;

  constructor(
    readonly name: string,
    private readonly child: ChildProcess,
  ) {
    const keep = (stream: string) => (line: string) => {
      this.output.push(`${stream}: ${line}`);
      if (this.output.length > KEPT_LINES) this.output.shift();
    };
    this.exited = new Promise((resolve) => {
      child.once('exit', (code) => resolve(code));
      child.once('error', (error) => {
        keep('spawn')(error.message);
        resolve(null);
      });
    });
    const stdout = createInterface({ input: child.stdout! });
    createInterface({ input: child.stderr! }).on('line', keep('err'));
    this.firstLine = new Promise((resolve, reject) => {
      stdout.once('line', resolve);
      this.exited.then((code) =>
        reject(new Error(`${name} exited with ${code} before any output`)),
      );
    });
    stdout.on('line', keep('out'));
    // Only hosts are asked for their first line; nobody else must see it fail.
    this.firstLine.catch(() => {});
  }

  /** `env` adds to (or overrides) this process's environment; `cwd` is where it runs. */
  static start(
    name: string,
    command: string,
    args: string[],
    { env, cwd }: { env?: Record<string, string>; cwd?: string } = {},
  ): OwnedProcess {
    const child = spawn(command, args, {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: env ? { ...process.env, ...env } : process.env,
      ...(cwd ? { cwd } : {}),
    });
    return new OwnedProcess(name, child);
  }

  /** The first line written to standard output. */
  readFirstLine(timeoutMs: number): Promise<string> {
    return withTimeout(this.firstLine, timeoutMs, `${this.name} printed nothing`);
  }

  get running(): boolean {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  /** Ends the process (SIGTERM, then SIGKILL after a grace period); answers its exit code. */
  async stop(): Promise<number | null> {
    if (this.running) this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), STOP_GRACE_MS);
    try {
      return await this.exited;
    } finally {
      clearTimeout(timer);
    }
  }

  /** Ends the process at once (SIGKILL), as a crash or a pulled plug would. */
  async kill(): Promise<number | null> {
    if (this.running) this.child.kill('SIGKILL');
    return this.exited;
  }

  report(): string {
    return `--- ${this.name}\n${this.output.join('\n')}`;
  }
}

export async function withTimeout<T>(promise: Promise<T>, ms: number, what: string): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} within ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}
