// Taking the focus away from a page for real. Playwright tells every page it has the focus
// (focus emulation); with that switched off for the page, another page of its browser context
// brought to the front takes the focus from it, and `document.hasFocus()` says so.
import type { Page } from 'playwright-core';

export class WindowFocus {
  private constructor(
    private readonly page: Page,
    /** A blank page of the same context that takes the focus when brought to the front. */
    private readonly elsewhere: Page,
  ) {}

  static async of(page: Page): Promise<WindowFocus> {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
    const elsewhere = await page.context().newPage();
    const focus = new WindowFocus(page, elsewhere);
    await focus.give();
    return focus;
  }

  /** Brings the page to the front; fails unless it then has the focus. */
  async give(): Promise<void> {
    await this.page.bringToFront();
    await this.expect(true);
  }

  /** Brings the other page to the front; fails unless the page then lacks the focus. */
  async take(): Promise<void> {
    await this.elsewhere.bringToFront();
    await this.expect(false);
  }

  private async expect(focused: boolean): Promise<void> {
    await this.page.waitForFunction((focused) => document.hasFocus() === focused, focused, {
      timeout: 5_000,
      polling: 50,
    });
  }
}
