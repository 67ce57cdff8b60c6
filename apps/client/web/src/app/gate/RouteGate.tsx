import { useEffect, useState } from 'react';
import { createLogger } from '../../lib/logger';
import { navigate } from '../../lib/router';
import { ErrorBoundary } from '../../ui/ErrorBoundary';
import { ErrorScreen } from '../../ui/ErrorScreen';
import { Frame } from '../../ui/frame/Frame';
import { errorText } from '../../ui/identity/errorText';
import { hasIdentity, isUnlocked, needsMigration } from '../../identity/identityCommands';
import { AppSessionContext } from '../../ui/session/AppSessionContext';
import type { AppSession } from '../../ui/session/appSession';
import { toAppSession } from '../appSession';
import { endSession, startSession } from '../session';
import { decideRoute, gateRedirect } from './gate';

const log = createLogger('app');

type GateState =
  | { phase: 'deciding' }
  | { phase: 'frame'; session: AppSession }
  | { phase: 'failed'; message: string };

/**
 * "/": asks the core whether there is an identity, whether it needs migrating and whether it
 * is unlocked, and redirects (replacing the history entry) or shows the frame. Draws nothing
 * while it decides.
 */
export function RouteGate() {
  const [state, setState] = useState<GateState>({ phase: 'deciding' });
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let mounted = true;
    decideRoute({ hasIdentity, needsMigration, isUnlocked }).then(
      (decision) => {
        if (!mounted) return;
        const redirect = gateRedirect(decision);
        if (redirect) navigate(redirect.path, redirect.options);
        // The session runs while the frame is shown, that is while an identity is unlocked.
        else setState({ phase: 'frame', session: toAppSession(startSession()) });
      },
      (failure: unknown) => {
        if (!mounted) return;
        log.error('route gate failed:', failure);
        setState({ phase: 'failed', message: errorText(failure) });
      },
    );
    return () => {
      mounted = false;
    };
  }, [attempt]);

  const showsFrame = state.phase === 'frame';
  useEffect(() => {
    if (showsFrame) return endSession;
  }, [showsFrame]);

  switch (state.phase) {
    case 'deciding':
      return null;
    case 'failed':
      return (
        <ErrorScreen
          message={state.message}
          onRetry={() => {
            setState({ phase: 'deciding' });
            setAttempt((n) => n + 1);
          }}
        />
      );
    case 'frame':
      return (
        <AppSessionContext.Provider value={state.session}>
          <ErrorBoundary>
            <Frame />
          </ErrorBoundary>
        </AppSessionContext.Provider>
      );
  }
}
