// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, expectTypeOf, it } from 'vitest';
import { invoke } from './bridge';
import { CORE_COMMAND_NAMES, type ContactRow, type KnownKeyRow } from './commandMap';

/** The command-line driver of the core, from the build tree at the repository's root. */
const CLI =
  process.env.KELVORAN_CLI ??
  fileURLToPath(new URL('../../../../../../build/bin/kelvoran-cli', import.meta.url));

describe('the command map', () => {
  it('names exactly the commands of the core’s table', () => {
    if (!existsSync(CLI)) {
      throw new Error(
        `${CLI} is missing: build the core first (make build, or ` +
          'cmake --build build --target kelvoran-cli), or set KELVORAN_CLI',
      );
    }
    const table = execFileSync(CLI, ['--list'], { encoding: 'utf8' }).split('\n').filter(Boolean);
    expect(table.length).toBeGreaterThan(0);
    expect([...CORE_COMMAND_NAMES]).toEqual([...table].sort());
  });
});

describe('invoke', () => {
  it('checks each command’s arguments and answer at compile time', () => {
    // Only compiled, never run: the type checker is the test.
    const calls = () => {
      expectTypeOf(invoke('db_get_contacts')).resolves.toEqualTypeOf<ContactRow[]>();
      expectTypeOf(
        invoke('db_get_known_key', { peerId: 'p' }),
      ).resolves.toEqualTypeOf<KnownKeyRow | null>();
      void invoke('db_add_contact', { peerId: 'p', displayName: 'Bo' });
      // @ts-expect-error displayName is required
      void invoke('db_add_contact', { peerId: 'p' });
      // @ts-expect-error peerId is text
      void invoke('db_remove_contact', { peerId: 7 });
      // @ts-expect-error the arguments are required
      void invoke('sign_key_exchange');
      // @ts-expect-error no such command
      void invoke('db_add_contacts');
    };
    expect(calls).toBeTypeOf('function');
  });
});
