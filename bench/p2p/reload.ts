// Reloading a page of a running host: the core may still hold the unlocked identity, and then
// the page goes straight to the frame; otherwise it asks for the password.
import type { Page } from 'playwright-core';
import { submitUnlock, waitForFrame, waitForUnlockScreen } from '../../tests/e2e/lib/screens.js';

export async function reloadToFrame(page: Page, password: string): Promise<void> {
  await page.reload();
  const frame = page.getByTestId('frame');
  await Promise.race([waitForUnlockScreen(page), waitForFrame(page)]);
  if (!(await frame.isVisible())) {
    await submitUnlock(page, password);
    await waitForFrame(page);
  }
}
