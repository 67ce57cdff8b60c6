// A group made as the user makes one: the sidebar's "+ new group" form, a name, the members'
// checkboxes and "create"; then the group's view opened from the sidebar.
import type { Locator, Page } from 'playwright-core';
import type { HeadlessHost } from '../../tests/e2e/lib/headlessHost.js';
import { PEER_TIMEOUT_MS } from './peers.js';

/** The CSS selector of the open group view, for the page probes. */
export function groupRegionSelector(name: string): string {
  return `section[aria-label="Group ${name}"]`;
}

/** The group's sidebar row: its name, then its member count or unread badge. */
export function groupButton(page: Page, name: string): Locator {
  return page
    .getByRole('region', { name: 'groups', exact: true })
    .getByRole('button', { name: new RegExp(`^${name} `) });
}

/** Opens the group from the sidebar and waits for its view. */
export async function openGroup(page: Page, name: string): Promise<Locator> {
  await page.bringToFront();
  await groupButton(page, name).click({ timeout: PEER_TIMEOUT_MS });
  const view = page.getByRole('region', { name: `Group ${name}`, exact: true });
  await view.waitFor({ timeout: PEER_TIMEOUT_MS });
  return view;
}

/**
 * The creator makes the group `name` with the contacts named `memberNames` in the form and
 * opens it; answers its ID once the creator's core stores it.
 */
export async function createGroupInForm(
  creator: { page: Page; host: HeadlessHost },
  name: string,
  memberNames: readonly string[],
): Promise<string> {
  const { page, host } = creator;
  await page.bringToFront();
  await page
    .getByRole('region', { name: 'groups', exact: true })
    .getByRole('button', { name: '+ new group', exact: true })
    .click();
  const form = page.getByRole('form', { name: 'New group' });
  await form.getByLabel('Group name', { exact: true }).fill(name);
  // One click per member's checkbox, in the page: hundreds of them one action at a time
  // would take minutes.
  const missing = await form.evaluate((element, names) => {
    const wanted = new Set(names);
    for (const label of element.querySelectorAll('label')) {
      const box = label.querySelector<HTMLInputElement>('input[type="checkbox"]');
      const text = label.textContent?.trim() ?? '';
      if (box && wanted.delete(text) && !box.checked) box.click();
    }
    return [...wanted];
  }, memberNames);
  if (missing.length > 0) throw new Error(`no checkbox for ${missing.slice(0, 3).join(', ')}`);
  await form.getByRole('button', { name: 'create', exact: true }).click();
  await form.waitFor({ state: 'detached', timeout: PEER_TIMEOUT_MS });
  // With another conversation open the new group may not open by itself.
  await openGroup(page, name);
  // The view may show the group before its row is written.
  for (let i = 0; i < 100; i += 1) {
    const groups = await host.invoke<{ id: string; name: string }[]>('db_get_groups');
    const group = groups.find((row) => row.name === name);
    if (group) return group.id;
    await page.waitForTimeout(100);
  }
  throw new Error(`the creator stores no group ${name}`);
}
