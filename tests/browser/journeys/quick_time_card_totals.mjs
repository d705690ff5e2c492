// On a phone: the demo user fills in a quick time card, looks at the
// pending cards (Totals in the title bar) and comes back to the card as he
// left it: employee, pay type, job, phase, both times, notes and date.
// Back then asks before it drops the card. Walked once more on a slow
// network. With KS_SCREENSHOTS set, it leaves its screenshots there.
import assert from 'node:assert/strict';
import path from 'node:path';

import { pickTimes } from '../quickCard.mjs';

const FIELDS = ['#IWDateM', '#IWDateD', '#IWDateY', '#IWEmployee', '#IWTransCode', '#IWJob', '#IWPhase',
  '#IWStTimeH', '#IWStTimeM', '#IWStTimeAMPM', '#IWEtTimeH', '#IWEtTimeM', '#IWEtTimeAMPM', '#IWNotes'];

export default async function quickTimeCardTotals(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  const shots = process.env.KS_SCREENSHOTS;
  const idle = () => page.waitForFunction(() => !document.documentElement.classList.contains('ks-busy'));
  const shown = () => Promise.all(FIELDS.map(async (field) => {
    const text = await page.$eval(field, (e) => (e.tagName === 'SELECT' ? e.options[e.selectedIndex]?.text : e.value));
    return `${field}: ${text}`;
  }));

  await ctx.signIn(page);

  const walk = async (name) => {
    await ctx.opens(page, 'Quick Time Card', () => page.tap('#HTMLContainer a:has-text("Quick Time Card")'));
    await page.selectOption('#IWDateD', { label: '1' });
    await ctx.choose(page, '#IWEmployee', 'Brooks, Daniel');
    await ctx.choose(page, '#IWTransCode', 'Overtime');
    // The job's change reloads the phases.
    await Promise.all([
      page.waitForResponse((r) => r.url().includes('/$/event')),
      ctx.choose(page, '#IWJob', 'Oak Street Bridge Repair'),
    ]);
    await idle();
    await ctx.choose(page, '#IWPhase', 'Framing');
    await pickTimes(page, '6:45 AM', '2:15 PM');
    await page.selectOption('#IWEDDay', { label: '1' });
    await page.tap('#IWNotes');
    await page.keyboard.type('Deck joints at pier 2.');
    const typed = await shown();

    await ctx.opens(page, 'Time Card List', () => page.tap('#fwdButton:has-text("Totals")'));
    await ctx.opens(page, 'Quick Time Card', () => page.tap('#backButton'));
    assert.deepEqual(await shown(), typed, `${name}: the card is as it was left`);
    if (shots) await page.screenshot({ path: path.join(shots, `quick-card-after-totals-${name}.png`), fullPage: true });

    // Still not saved: Back asks, and Discard leaves it.
    await page.tap('#backButton');
    await page.waitForSelector('#ksAsk[open]', { timeout: 15000 });
    await ctx.opens(page, 'Main Menu', () => page.tap('#ksAskDiscard'));
  };

  await walk('fast');
  const cdp = await ctx.context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: 600, downloadThroughput: 40 * 1024, uploadThroughput: 20 * 1024,
  });
  await walk('slow');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1,
  });
  assert.deepEqual(page.dialogs, []);
}

export const timeoutMs = 300000;
