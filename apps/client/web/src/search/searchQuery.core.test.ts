// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, describe, expect, it } from 'vitest';
import { buildSearchQuery } from './searchQuery';

/** The command-line driver of the core, from the build tree at the repository's root. */
const CLI =
  process.env.KELVORAN_CLI ??
  fileURLToPath(new URL('../../../../../build/bin/kelvoran-cli', import.meta.url));

const dataDir = mkdtempSync(join(tmpdir(), 'search-query-'));
afterAll(() => rmSync(dataDir, { recursive: true, force: true }));

interface Answer {
  ok: boolean;
  value?: unknown;
  error?: string;
}

/** Runs the calls in one core process on a real database; one answer per call. */
function runCore(calls: { cmd: string; args: object }[]): Answer[] {
  if (!existsSync(CLI)) {
    throw new Error(`${CLI} is missing: build it (cmake --build build --target kelvoran-cli)`);
  }
  const input = calls.map((call) => JSON.stringify(call)).join('\n') + '\n';
  const output = execFileSync(CLI, ['--data-dir', dataDir], {
    input,
    encoding: 'utf8',
    stdio: ['pipe', 'pipe', 'ignore'],
    maxBuffer: 16 * 1024 * 1024,
  });
  return output
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line) as Answer);
}

function indexCall(messageId: string, plaintextBody: string) {
  return {
    cmd: 'db_index_message',
    args: { message: { messageId, plaintextBody, senderName: 'Ann', timestamp: 1 } },
  };
}

function searchCall(typed: string) {
  return { cmd: 'db_search_messages', args: { query: buildSearchQuery(typed), limit: 20 } };
}

describe('built search queries on the core', () => {
  const typed = [
    "don't",
    'e-mail',
    'C++',
    '"',
    'say "hi',
    'a*b',
    '^start',
    '-not',
    'col:val',
    'NEAR(',
    'NEAR(a b)',
    'AND',
    'OR',
    'NOT',
    'cats AND',
    '😀',
    'x'.repeat(10_000),
    'word '.repeat(2_000),
  ];

  it('parses every typed text and finds what the user can see', () => {
    const answers = runCore([
      indexCall('m1', 'I don\'t have an e-mail, say "hi" in C++ AND cats OR dogs'),
      indexCall('m2', 'nothing else here'),
      ...typed.map(searchCall),
      searchCall("don't"),
      searchCall('e-ma'),
      searchCall('cats AND'),
    ]);
    for (const [i, answer] of answers.entries()) {
      expect(answer, `call ${i}`).toMatchObject({ ok: true });
    }
    const hits = (answer: Answer | undefined) =>
      (answer?.value as { messageId: string }[]).map((hit) => hit.messageId);
    const found = answers.slice(-3);
    expect(found.map(hits)).toEqual([['m1'], ['m1'], ['m1']]);
  });
});
