import { useCallback, useEffect, useRef, useState } from 'react';
import { copyText } from './clipboard';

/** Copy confirmations revert after this long. */
export const COPIED_FOR_MS = 2000;

/** Copies, then answers true for two seconds. */
export function useCopied(): [boolean, (text: string) => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = useCallback((text: string) => {
    void copyText(text).then((ok) => {
      if (!ok) return;
      setCopied(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_FOR_MS);
    });
  }, []);
  return [copied, copy];
}
