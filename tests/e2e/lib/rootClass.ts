// The classes a page's root element carries from the very start of its document: each value
// in turn, whether the body had been parsed when it was seen, and the value at the first frame
// the page drew. Recorded from before the page's own scripts run.
import type { BrowserContext, Page } from 'playwright-core';

export interface RootClassState {
  /** The root element's class attribute ("" when it has none). */
  value: string;
  /** Whether the parser had reached the body when the value was seen. */
  bodyParsed: boolean;
}

export interface RootClassRecord {
  /** The values in order, the one the document was parsed with first. */
  states: RootClassState[];
  /** The value when the first frame was drawn; null until then. */
  firstFrame: string | null;
}

declare global {
  interface Window {
    __rootClass?: RootClassRecord;
  }
}

// A string: see notices.ts. Each attribute change reports the value it replaced, so the values
// in between are not lost when several changes come in one callback.
const RECORDER = `(() => {
  const record = { states: [], firstFrame: null };
  Object.defineProperty(window, '__rootClass', { value: record });
  const push = (value) => {
    const last = record.states[record.states.length - 1];
    if (last && last.value === value) return;
    record.states.push({ value, bodyParsed: document.body !== null });
  };
  new MutationObserver((changes) => {
    const root = document.documentElement;
    if (!root) return;
    for (const change of changes) {
      if (change.type === 'attributes' && change.target === root) push(change.oldValue || '');
    }
    push(root.getAttribute('class') || '');
  }).observe(document, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['class'],
    attributeOldValue: true,
  });
  requestAnimationFrame(() => {
    record.firstFrame = document.documentElement.getAttribute('class') || '';
  });
})();`;

/** Records the root element's classes in each page the context opens from now on. */
export async function recordRootClass(context: BrowserContext): Promise<void> {
  await context.addInitScript(RECORDER);
}

/** The page's record once it has drawn its first frame. */
export async function rootClassOf(page: Page): Promise<RootClassRecord> {
  const handle = await page.waitForFunction(
    () => (window.__rootClass?.firstFrame != null ? window.__rootClass : null),
    undefined,
    { timeout: 10_000, polling: 100 },
  );
  return (await handle.jsonValue()) as RootClassRecord;
}
