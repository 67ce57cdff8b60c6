// Self-update from an update server on 127.0.0.1, signed by Debian's minisign with a key made
// for the run: releases that are tampered with, signed by another key or rolled back are
// refused with the offer standing and the installation untouched; a good one downloads with
// progress, replaces the installation's files and restarts the host.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { chmod, mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import type { Page } from 'playwright-core';
import type { HeadlessHost } from '../lib/headlessHost.js';
import { requireTestNamespace } from '../lib/sandbox.js';
import { inScene } from '../lib/scene.js';
import { createIdentity, SCREEN_TIMEOUT_MS, submitUnlock, waitForFrame } from '../lib/screens.js';
import {
  packInstallation,
  ReleaseKey,
  snapshotTree,
  trustedComment,
  UpdateServer,
  type Release,
} from '../lib/updateServer.js';

const PASSWORD = 'Copper-Lantern-58';
const VERSION = '0.7.0';
const FILE_NAME = `kelvoran-${VERSION}-linux-x86_64.tar.gz`;
const NEW_FILES = {
  kelvoran: '#!/bin/sh\necho kelvoran 0.7.0\n',
  'extensions/crsqlite.so': 'the 0.7.0 extension\n',
};

test(
  'updates: refused releases change nothing; a good one installs and restarts',
  { timeout: 240_000 },
  () =>
    inScene(async (scene) => {
      requireTestNamespace();
      await scene.discovery();
      const work = await scene.tempDir();
      const key = await ReleaseKey.make(join(work, 'key'));
      const foreignKey = await ReleaseKey.make(join(work, 'foreign-key'));
      const server = await UpdateServer.start();
      scene.onClose(() => server.close());

      // The installation the updater replaces: an executable and its extension.
      const installDir = join(work, 'install');
      await mkdir(join(installDir, 'extensions'), { recursive: true });
      await writeFile(join(installDir, 'kelvoran'), '#!/bin/sh\necho kelvoran 0.6.8\n');
      await chmod(join(installDir, 'kelvoran'), 0o755);
      await writeFile(join(installDir, 'extensions', 'crsqlite.so'), 'the 0.6.8 extension\n');
      const installedBefore = await snapshotTree(installDir);

      // A package that does not compress, big enough that its download shows progress at the
      // server's pace.
      const filler = randomBytes(4 << 20);
      const archive = await packInstallation(work, FILE_NAME, {
        ...NEW_FILES,
        'extensions/data.bin': filler,
      });
      const good: Release = {
        version: VERSION,
        fileName: FILE_NAME,
        package: await readFile(archive),
        signature: await key.sign(archive, trustedComment(VERSION, FILE_NAME)),
      };
      const tampered = Buffer.from(good.package);
      tampered[tampered.length >> 1]! ^= 0x01;

      const dataDir = await scene.tempDir();
      const updateArgs = [
        '--update-endpoint',
        server.endpoint,
        '--update-pubkey',
        key.publicKey,
        '--update-install-dir',
        installDir,
      ];
      server.serve(good);
      let host = await scene.host('host', dataDir, { extraArgs: updateArgs });
      const page = await scene.page('alice');
      await page.goto(host.url);
      await createIdentity(page, 'alice', PASSWORD);

      const refusals: [string, Release][] = [
        ['a tampered byte', { ...good, package: tampered }],
        [
          'another key',
          {
            ...good,
            signature: await foreignKey.sign(archive, trustedComment(VERSION, FILE_NAME)),
          },
        ],
        [
          'a rolled-back release',
          { ...good, signature: await key.sign(archive, trustedComment('0.6.9', FILE_NAME)) },
        ],
      ];
      const refusedLines = () =>
        host.process.output.filter((line) => line.includes('update install failed: '));
      for (const [index, [what, release]] of refusals.entries()) {
        server.serve(release);
        // The frame checks at once when it shows; a reload takes this release's offer.
        await page.reload();
        await waitForFrame(page);
        await offer(page)
          .getByRole('button', { name: 'Update', exact: true })
          .click({ timeout: SCREEN_TIMEOUT_MS });
        await waitUntil(() => refusedLines().length > index, `${what} refused`);
        // The offer stands again, and nothing of the installation changed.
        await offer(page)
          .getByRole('button', { name: 'Update', exact: true })
          .waitFor({ timeout: SCREEN_TIMEOUT_MS });
        assert.deepEqual(
          await snapshotTree(installDir),
          installedBefore,
          `${what}: the installation changed`,
        );
        assert.ok(host.process.running, `${what}: the host went away`);
      }
      assert.equal(refusedLines().length, refusals.length, refusedLines().join('\n'));

      // The good release, paced so that its download is seen, then the restart it asks for.
      server.serve(good, { bytesPer20Ms: 32 << 10 });
      await page.reload();
      await waitForFrame(page);
      await offer(page)
        .getByRole('button', { name: 'Update', exact: true })
        .click({ timeout: SCREEN_TIMEOUT_MS });
      await page
        .getByText(/^Downloading update\.\.\. \d+ %$/)
        .waitFor({ timeout: SCREEN_TIMEOUT_MS });
      await waitUntilExited(host);

      const installed = await snapshotTree(installDir);
      assert.equal(await readFile(join(installDir, 'kelvoran'), 'utf8'), NEW_FILES.kelvoran);
      assert.equal(
        await readFile(join(installDir, 'extensions', 'crsqlite.so'), 'utf8'),
        NEW_FILES['extensions/crsqlite.so'],
      );
      assert.match(installed['kelvoran'] ?? '', /^file 755 /);
      assert.deepEqual(await readFile(join(installDir, 'extensions', 'data.bin')), filler);
      // The replaced files stay aside until the new version has started once.
      assert.equal(
        await readFile(join(installDir, 'kelvoran.previous'), 'utf8'),
        '#!/bin/sh\necho kelvoran 0.6.8\n',
      );

      host = await scene.host('host (after the update)', dataDir, { extraArgs: updateArgs });
      await page.goto(host.url);
      await submitUnlock(page, PASSWORD);
      await waitForFrame(page);
      const afterStart = await snapshotTree(installDir);
      assert.deepEqual(
        Object.keys(afterStart).filter((path) => path.endsWith('.previous')),
        [],
        'the files kept aside are gone once the new version started',
      );
      assert.equal(afterStart['kelvoran'], installed['kelvoran']);
    }),
);

/** The banner offering the release. */
function offer(page: Page) {
  return page.getByRole('status').filter({ hasText: `v${VERSION} available` });
}

function waitUntilExited(host: HeadlessHost): Promise<void> {
  return waitUntil(() => !host.process.running, 'the host ends to restart after the update');
}

async function waitUntil(done: () => boolean, what: string): Promise<void> {
  const deadline = Date.now() + SCREEN_TIMEOUT_MS;
  while (!done()) {
    if (Date.now() > deadline) throw new Error(`not in time: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
