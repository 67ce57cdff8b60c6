import type { NavigateOptions } from '../../lib/router';

/** Where the route gate sends the user. */
export type GateDecision = { to: 'setup' } | { to: 'unlock'; migrate: boolean } | { to: 'frame' };

/** The three questions the gate asks the core, in this order. */
export interface GateQuestions {
  hasIdentity(): Promise<boolean>;
  needsMigration(): Promise<boolean>;
  isUnlocked(): Promise<boolean>;
}

/** Asks the questions in order and stops at the first that decides. */
export async function decideRoute(ask: GateQuestions): Promise<GateDecision> {
  if (!(await ask.hasIdentity())) return { to: 'setup' };
  if (await ask.needsMigration()) return { to: 'unlock', migrate: true };
  if (!(await ask.isUnlocked())) return { to: 'unlock', migrate: false };
  return { to: 'frame' };
}

/** The history-replacing redirect for a decision; null when the gate shows the frame. */
export function gateRedirect(
  decision: GateDecision,
): { path: string; options: NavigateOptions } | null {
  switch (decision.to) {
    case 'setup':
      return { path: '/setup', options: { replace: true } };
    case 'unlock':
      return {
        path: '/unlock',
        options: decision.migrate ? { replace: true, state: { migrate: true } } : { replace: true },
      };
    case 'frame':
      return null;
  }
}
