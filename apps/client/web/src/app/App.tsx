import { useEffect } from 'react';
import { navigate, useRoute } from '../lib/router';
import { RouteGate } from './gate/RouteGate';
import { SetupScreen } from '../ui/identity/SetupScreen';
import { UnlockScreen } from '../ui/identity/UnlockScreen';
import { UpdatesContext } from '../ui/updates/UpdatesContext';
import type { Updates } from '../settings/updates';

function RedirectHome() {
  useEffect(() => navigate('/', { replace: true }), []);
  return null;
}

/** The screens by route. `updates` is the page's update state: none where no updater runs. */
export function App({ updates = null }: { updates?: Updates | null }) {
  return (
    <UpdatesContext.Provider value={updates}>
      <Routes />
    </UpdatesContext.Provider>
  );
}

function Routes() {
  const { path, state } = useRoute();
  switch (path) {
    case '/':
      return <RouteGate />;
    case '/setup':
      return <SetupScreen />;
    case '/unlock': {
      const migrate = state?.migrate === true;
      return <UnlockScreen key={migrate ? 'migrate' : 'unlock'} migrate={migrate} />;
    }
    default:
      return <RedirectHome />;
  }
}
