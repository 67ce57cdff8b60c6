import type { ESLint, Rule } from 'eslint';

export const LAYER_TIERS: string[][];
export function layerViolation(
  from: { folder: string; tier: number },
  to: { folder: string; tier: number },
  fromIsTest: boolean,
): string | null;
export const layerOrderRule: Rule.RuleModule;
export const layersPlugin: ESLint.Plugin;
