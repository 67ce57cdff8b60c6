import { useEffect } from 'react';
import { navigate, useRoute } from '../lib/router';
import { RouteGate } from './gate/RouteGate';
import { SetupScreen } from '../ui/identity/SetupScreen';
import { UnlockScreen } from '../ui/identity/UnlockScreen';

function RedirectHome() {
  useEffect(() => navigate('/', { replace: true }), []);
  return null;
}

export function App() {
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
