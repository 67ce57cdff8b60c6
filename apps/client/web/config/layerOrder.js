// The web layer's folders in layer order, and an ESLint rule that refuses an import pointing
// up the order or across to a sibling. Each entry is one tier, lowest first; a folder may
// import its own files and any folder of a lower tier, nothing else. Within the features, a
// feature may use a lower feature's public module: groups, sync, files and calls use
// messaging, which uses contacts, which uses keys. Views (ui/) make no call to the core: they
// use the features' actions, so they import nothing of lib/bridge but its types.

import path from 'node:path';

export const LAYER_TIERS = [
  ['lib'],
  ['network'],
  ['identity', 'keys'],
  ['contacts'],
  ['messaging'],
  ['groups', 'sync', 'files', 'calls', 'notifications', 'settings', 'search'],
  ['ui'],
  ['app'],
];

/** Files directly in src/ (build facts, styles) sit under lib; the entry point sits on top. */
const ROOT_FILE_TIER = -1;
const ENTRY_FILES = new Set(['main.tsx']);
/** Test helpers may use any layer; no layer may use them outside its tests. */
const TEST_HELPERS = 'test';

const tierOf = new Map(LAYER_TIERS.flatMap((folders, tier) => folders.map((f) => [f, tier])));
const ORDER_TEXT = LAYER_TIERS.map((folders) => folders.join(' | ')).join(' → ');

/**
 * Where a file lies under src/: its top folder and tier, or null outside src/ or for an
 * unknown folder (which the rule leaves alone).
 */
function placeOf(file) {
  const parts = file.split(path.sep);
  const src = parts.lastIndexOf('src');
  if (src < 0 || src === parts.length - 1) return null;
  const rest = parts.slice(src + 1);
  if (rest.length === 1) {
    const top = ENTRY_FILES.has(rest[0]) ? LAYER_TIERS.length : ROOT_FILE_TIER;
    return { folder: rest[0], tier: top };
  }
  const folder = rest[0];
  if (folder === TEST_HELPERS) return { folder, tier: Infinity };
  const tier = tierOf.get(folder);
  return tier === undefined ? null : { folder, tier };
}

function isTestFile(file) {
  return /\.test\.tsx?$/.test(file);
}

/** The reason an import from `from` to `to` is refused, or null when it is allowed. */
export function layerViolation(from, to, fromIsTest) {
  if (from.folder === to.folder) return null;
  if (to.folder === TEST_HELPERS) {
    return fromIsTest || from.folder === TEST_HELPERS
      ? null
      : `${TEST_HELPERS}/ holds test helpers, for tests only`;
  }
  if (from.folder === TEST_HELPERS || to.tier < from.tier) return null;
  const where = to.tier === from.tier ? 'beside' : 'above';
  return `${to.folder}/ is ${where} ${from.folder}/ in the layer order ${ORDER_TEXT}`;
}

/** Whether a view's import reaches the bridge for more than its types. */
function isViewBridgeCall(from, target, node, fromIsTest) {
  if (from.folder !== 'ui' || fromIsTest || node.importKind === 'type') return false;
  if (node.exportKind === 'type') return false;
  return target.split(path.sep).join('/').includes('/src/lib/bridge');
}

function check(context, node) {
  const specifier = node.source?.value;
  if (typeof specifier !== 'string' || !specifier.startsWith('.')) return;
  const file = context.filename;
  const from = placeOf(file);
  if (!from) return;
  const target = path.resolve(path.dirname(file), specifier);
  const to = placeOf(target);
  if (!to) return;
  const reason =
    layerViolation(from, to, isTestFile(file)) ??
    (isViewBridgeCall(from, target, node, isTestFile(file))
      ? 'views make no call to the core; use a feature’s actions'
      : null);
  if (reason) context.report({ node, messageId: 'against', data: { specifier, reason } });
}

export const layerOrderRule = {
  meta: {
    type: 'problem',
    docs: { description: 'imports follow the layer order of the web layer' },
    messages: { against: "import of '{{specifier}}' goes against the layers: {{reason}}" },
    schema: [],
  },
  create(context) {
    return {
      ImportDeclaration: (node) => check(context, node),
      ExportNamedDeclaration: (node) => check(context, node),
      ExportAllDeclaration: (node) => check(context, node),
      ImportExpression: (node) =>
        check(context, { ...node, source: node.source, loc: node.loc, range: node.range }),
    };
  },
};

export const layersPlugin = { rules: { 'layer-order': layerOrderRule } };
