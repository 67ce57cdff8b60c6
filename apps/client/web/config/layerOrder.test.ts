import { Linter } from 'eslint';
import { describe, expect, it } from 'vitest';
import { layersPlugin } from './layerOrder.js';

const SRC = '/repo/apps/client/web/src';

function lint(file: string, source: string) {
  const linter = new Linter({ configType: 'flat', cwd: '/repo' });
  return linter.verify(
    source,
    [
      {
        files: ['**/*.{ts,tsx}'],
        plugins: { layers: layersPlugin },
        rules: { 'layers/layer-order': 'error' },
      },
    ],
    { filename: `${SRC}/${file}` },
  );
}

describe('the layer-order rule', () => {
  it('refuses messaging/ imported from network/, naming the line and the order', () => {
    const messages = lint(
      'network/networkService.ts',
      "import { a } from './dispatch';\nimport { b } from '../messaging/messagingFeature';\n",
    );
    expect(messages).toHaveLength(1);
    expect(messages[0]).toMatchObject({ ruleId: 'layers/layer-order', line: 2 });
    expect(messages[0]?.message).toBe(
      "import of '../messaging/messagingFeature' goes against the layers: messaging/ is above " +
        'network/ in the layer order lib → network → identity | keys → contacts → messaging → ' +
        'groups | sync | files | calls | notifications | settings | search → ui → app',
    );
  });

  it.each([
    ['network/a.ts', '../lib/logger', null],
    ['network/a.ts', './dispatch', null],
    ['lib/bridge/a.ts', '../store', null],
    ['lib/a.ts', '../network/dispatch', 'network/ is above lib/'],
    ['lib/a.ts', '../config', null],
    ['network/a.ts', '../config', null],
    ['groups/a.ts', '../messaging/m', null],
    ['sync/a.ts', '../keys/k', null],
    ['messaging/a.ts', '../groups/g', 'groups/ is above messaging/'],
    ['files/a.ts', '../calls/c', 'calls/ is beside files/'],
    ['contacts/a.ts', '../messaging/m', 'messaging/ is above contacts/'],
    ['ui/identity/a.tsx', '../../contacts/contactStore', null],
    ['ui/identity/a.tsx', '../../app/session', 'app/ is above ui/'],
    ['app/gate/a.tsx', '../../ui/frame/Frame', null],
    ['main.tsx', './app/App', null],
    ['ui/identity/a.tsx', '../../lib/bridge', 'views make no call to the core'],
    ['ui/identity/a.test.tsx', '../../lib/bridge', null],
    ['ui/identity/a.tsx', '../../lib/logger', null],
    ['identity/a.ts', '../keys/k', 'keys/ is beside identity/'],
    ['network/a.ts', '../test/fakeCore', 'test/ holds test helpers, for tests only'],
    ['network/a.test.ts', '../test/fakeCore', null],
    ['network/a.test.ts', '../contacts/contactStore', 'contacts/ is above network/'],
    ['test/fakeNetwork.ts', '../network/peerSession', null],
  ])('from %s, %s: %s', (file, specifier, refusal) => {
    const messages = lint(file, `export { x } from '${specifier}';\n`);
    if (refusal === null) expect(messages).toEqual([]);
    else expect(messages.map((m) => m.message).join()).toContain(refusal);
  });
});
