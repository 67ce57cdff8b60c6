import { THEME_KEY } from './storageKeys';
import { writeLocal } from './localStore';

export type Theme = 'light' | 'dark';

/** The stored theme: "light" only when stored so; anything else, or no storage, is dark. */
export function readTheme(storage: Pick<Storage, 'getItem'> | null = safeLocalStorage()): Theme {
  try {
    return storage?.getItem(THEME_KEY) === 'light' ? 'light' : 'dark';
  } catch {
    return 'dark';
  }
}

export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  root.classList.toggle('dark', theme === 'dark');
}

function safeLocalStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** Stores the theme; a storage that refuses keeps the page's theme for this run only. */
export function storeTheme(theme: Theme): void {
  writeLocal(THEME_KEY, theme);
}
