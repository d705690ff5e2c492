// On a phone: the demo user records an employee's day on a job from the
// main menu's quick time card, sees the save confirmed and lands back on
// the main menu.
import assert from 'node:assert/strict';
import path from 'node:path';

import { pickTimes } from '../quickCard.mjs';

export default async function quickTimeCard(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 360, height: 740 });

  await ctx.signIn(page);

  await page.click('#HTMLContainer a:has-text("Quick Time Card")');
  await page.waitForFunction(() => document.title === 'Quick Time Card' && window.navigateFunc);
  await page.waitForSelector('#IWEmployee');
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 360, `the card fits the phone's width (${width} px)`);

  await ctx.choose(page, '#IWEmployee', 'Brooks, Daniel');
  await ctx.choose(page, '#IWTransCode', 'Regular');
  // The job's change reloads the phases.
  await Promise.all([
    page.waitForResponse((r) => r.url().includes('/$/event')),
    ctx.choose(page, '#IWJob', 'Oak Street Bridge Repair'),
  ]);
  await page.waitForFunction(() => !document.documentElement.classList.contains('ks-busy'));
  await ctx.choose(page, '#IWPhase', 'Framing');
  await pickTimes(page, '7:00 AM', '3:30 PM');
  await page.fill('#IWNotes', 'Deck joints at pier 2.');

  await page.click('#IWSaveBtn');
  await ctx.waitFor(() => page.dialogs.includes('Record successfully saved'), 'the save confirmation');
  await page.waitForFunction(() => document.title === 'Main Menu', null, { timeout: 10000 });
  await page.waitForSelector('#HTMLContainer li.arrow');
  assert.deepEqual(page.dialogs, ['Record successfully saved']);
}
