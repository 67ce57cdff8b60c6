import { useEffect, useState } from 'react';
import { navigate } from '../../lib/router';
import { checkNetworkHealth } from '../../network/health';
import { errorText } from './errorText';
import { setupIdentity } from '../../identity/identityCommands';
import type { NetworkStatus } from './NetworkIndicator';
import { setupFormError, type SetupFields } from './passwordRules';
import { SetupView, type SetupMode } from './SetupView';

/** "/setup": the landing view, then the form that creates the identity. */
export function SetupScreen() {
  const [mode, setMode] = useState<SetupMode>('landing');
  const [network, setNetwork] = useState<NetworkStatus>({ state: 'connecting' });
  const [fields, setFields] = useState<SetupFields>({
    username: '',
    password: '',
    confirmPassword: '',
  });
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let mounted = true;
    void checkNetworkHealth().then((health) => {
      if (!mounted) return;
      setNetwork(health ? { state: 'online', ...health } : { state: 'offline' });
    });
    return () => {
      mounted = false;
    };
  }, []);

  const submit = async () => {
    if (busy) return;
    const problem = setupFormError(fields);
    if (problem) {
      setError(problem);
      return;
    }
    const username = fields.username.trim();
    setBusy(true);
    setError(null);
    try {
      await setupIdentity(username, fields.password, username);
      navigate('/');
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <SetupView
      mode={mode}
      network={network}
      fields={fields}
      error={error}
      busy={busy}
      onEnter={() => setMode('form')}
      onFieldChange={(field, value) => setFields((prev) => ({ ...prev, [field]: value }))}
      onSubmit={() => void submit()}
    />
  );
}
