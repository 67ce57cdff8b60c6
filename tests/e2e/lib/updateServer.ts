// An update server on 127.0.0.1 for the updater's tests: a release key made for the run with
// Debian's minisign, packages of an installation (the "kelvoran" executable and its
// "extensions" folder) packed by tar and signed by that key, and an HTTP server that serves
// whichever manifest, package and signature the test sets.
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { mkdir, readdir, readFile, stat, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
export const PLATFORM = 'linux-x86_64';

/** A minisign key pair in `dir`; `publicKey` is the base64 text of its public-key file. */
export class ReleaseKey {
  private constructor(
    private readonly secretFile: string,
    readonly publicKey: string,
  ) {}

  static async make(dir: string): Promise<ReleaseKey> {
    await mkdir(dir, { recursive: true });
    const publicFile = join(dir, 'release.pub');
    const secretFile = join(dir, 'release.key');
    await run('minisign', ['-G', '-W', '-f', '-p', publicFile, '-s', secretFile]);
    return new ReleaseKey(secretFile, (await readFile(publicFile)).toString('base64'));
  }

  /** The `.minisig` text of `file` (prehashed) with this trusted comment. */
  async sign(file: string, trustedComment: string): Promise<string> {
    const signatureFile = `${file}.${createHash('sha256').update(trustedComment).digest('hex').slice(0, 8)}.minisig`;
    await run('minisign', [
      '-S',
      '-s',
      this.secretFile,
      '-m',
      file,
      '-x',
      signatureFile,
      '-t',
      trustedComment,
    ]);
    return readFile(signatureFile, 'utf8');
  }
}

export function trustedComment(version: string, fileName: string): string {
  return `version:${version} platform:${PLATFORM} file:${fileName}`;
}

/** Packs `files` (relative path → content) as the ustar .tar.gz of an installation. */
export async function packInstallation(
  dir: string,
  fileName: string,
  files: Record<string, string | Buffer>,
): Promise<string> {
  const tree = join(dir, `${fileName}.tree`);
  for (const [relPath, content] of Object.entries(files)) {
    await mkdir(dirname(join(tree, relPath)), { recursive: true });
    await writeFile(join(tree, relPath), content, { mode: relPath === 'kelvoran' ? 0o755 : 0o644 });
  }
  const archive = join(dir, fileName);
  const tops = [...new Set(Object.keys(files).map((relPath) => relPath.split('/')[0]!))];
  await run('tar', [
    '--format=ustar',
    '--owner=0',
    '--group=0',
    '-czf',
    archive,
    '-C',
    tree,
    ...tops,
  ]);
  return archive;
}

export interface Release {
  version: string;
  fileName: string;
  package: Buffer;
  signature: string;
}

/** Serves /releases/latest.json and /packages/{fileName} for the release it is given. */
export class UpdateServer {
  private release: Release | null = null;
  /** Bytes of the package sent per 20 ms, so that a download takes long enough to be seen. */
  private pace = Infinity;

  private constructor(private readonly server: Server) {}

  static async start(): Promise<UpdateServer> {
    const server = createServer();
    const updates = new UpdateServer(server);
    server.on('request', (request, response) => void updates.answer(request.url ?? '', response));
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    return updates;
  }

  get port(): number {
    return (this.server.address() as AddressInfo).port;
  }

  get endpoint(): string {
    return `http://127.0.0.1:${this.port}/releases/latest.json`;
  }

  serve(release: Release, { bytesPer20Ms = Infinity } = {}): void {
    this.release = release;
    this.pace = bytesPer20Ms;
  }

  async close(): Promise<void> {
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }

  private async answer(url: string, response: import('node:http').ServerResponse) {
    const release = this.release;
    if (!release) {
      response.writeHead(404).end();
      return;
    }
    if (url === '/releases/latest.json') {
      const manifest = {
        version: release.version,
        notes: 'Fixes and improvements',
        pub_date: '2026-12-16T12:00:00Z',
        platforms: {
          [PLATFORM]: {
            url: `http://127.0.0.1:${this.port}/packages/${release.fileName}`,
            signature: release.signature,
          },
        },
      };
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end(JSON.stringify(manifest));
      return;
    }
    if (url !== `/packages/${release.fileName}`) {
      response.writeHead(404).end();
      return;
    }
    const body = release.package;
    response.writeHead(200, { 'content-length': body.length });
    for (let at = 0; at < body.length; at += Math.min(this.pace, body.length)) {
      if (!response.write(body.subarray(at, at + Math.min(this.pace, body.length)))) {
        await new Promise((resolve) => response.once('drain', resolve));
      }
      if (this.pace !== Infinity) await new Promise((resolve) => setTimeout(resolve, 20));
    }
    response.end();
  }
}

/** Every entry under `dir` with its kind, mode and content hash, for byte-for-byte checks. */
export async function snapshotTree(dir: string): Promise<Record<string, string>> {
  const entries: Record<string, string> = {};
  const walk = async (relDir: string) => {
    for (const name of (await readdir(join(dir, relDir))).sort()) {
      const relPath = relDir ? `${relDir}/${name}` : name;
      const info = await stat(join(dir, relPath));
      if (info.isDirectory()) {
        entries[relPath] = `dir ${(info.mode & 0o777).toString(8)}`;
        await walk(relPath);
      } else {
        const hash = createHash('sha256')
          .update(await readFile(join(dir, relPath)))
          .digest('hex');
        entries[relPath] = `file ${(info.mode & 0o777).toString(8)} ${hash}`;
      }
    }
  };
  await walk('');
  return entries;
}
