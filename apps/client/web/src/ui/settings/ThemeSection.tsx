import { Moon, Sun } from 'lucide-react';
import { useState } from 'react';
import { applyTheme, readTheme, storeTheme } from '../../lib/theme';
import { SettingsSection } from './SettingsSection';

/** The dark-mode switch: applied to the page at once and stored for the next start. */
export function ThemeSection() {
  const [theme, setTheme] = useState(() => readTheme());
  const dark = theme === 'dark';
  const toggle = () => {
    const next = dark ? 'light' : 'dark';
    applyTheme(next);
    storeTheme(next);
    setTheme(next);
  };
  return (
    <SettingsSection title="Theme">
      <button
        type="button"
        role="switch"
        aria-checked={dark}
        aria-label="Toggle dark mode"
        title="Toggle dark mode"
        onClick={toggle}
        className={`relative inline-flex h-6 w-11 shrink-0 items-center rounded-full border border-border transition-colors focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-primary ${
          dark ? 'bg-primary' : 'bg-muted'
        }`}
      >
        <span
          aria-hidden="true"
          className={`inline-flex h-5 w-5 items-center justify-center rounded-full border border-border bg-card text-foreground shadow transition-transform ${
            dark ? 'translate-x-5' : 'translate-x-0.5'
          }`}
        >
          {dark ? <Moon className="h-3 w-3" /> : <Sun className="h-3 w-3" />}
        </span>
      </button>
    </SettingsSection>
  );
}
