import { createContext, useContext } from 'react';
import type { AppSession } from './appSession';

export const AppSessionContext = createContext<AppSession | null>(null);

/** The running session; only views inside the frame ask for it. */
export function useAppSession(): AppSession {
  const session = useContext(AppSessionContext);
  if (!session) throw new Error('no session: the frame is drawn only while one runs');
  return session;
}
