import { useEffect, useState } from 'react';
import { createLogger } from '../../lib/logger';
import { navigate } from '../../lib/router';
import {
  hasStoredUsername,
  migrateIdentity,
  unlockIdentity,
} from '../../identity/identityCommands';
import { unlockFailureText, unlockFormError } from './passwordRules';
import { UnlockView } from './UnlockView';

const log = createLogger('app');

/**
 * "/unlock". Asks once whether a username is stored; without one the username field is shown
 * and required. Failures show only a fixed text, so a wrong password, a wrong username and a
 * damaged key file look the same.
 */
export function UnlockScreen({ migrate }: { migrate: boolean }) {
  const [usernameShown, setUsernameShown] = useState(false);
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let mounted = true;
    hasStoredUsername().then(
      (stored) => {
        if (mounted) setUsernameShown(!stored);
      },
      (failure: unknown) => log.warn('could not ask for a stored username', failure),
    );
    return () => {
      mounted = false;
    };
  }, []);

  const submit = async () => {
    if (busy) return;
    const problem = unlockFormError({ usernameShown, username, password });
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    setError(null);
    const name = usernameShown ? username.trim() : null;
    try {
      await (migrate ? migrateIdentity(password, name) : unlockIdentity(password, name));
      navigate('/');
    } catch (failure) {
      log.warn('unlock failed', failure);
      setError(unlockFailureText(usernameShown));
    } finally {
      setBusy(false);
    }
  };

  return (
    <UnlockView
      migrate={migrate}
      usernameShown={usernameShown}
      username={username}
      password={password}
      error={error}
      busy={busy}
      onUsernameChange={setUsername}
      onPasswordChange={setPassword}
      onSubmit={() => void submit()}
    />
  );
}
