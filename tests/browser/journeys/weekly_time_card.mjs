// On a phone: the demo user enters an employee's week from the main menu's
// weekly time card: one row with its job, phase and pay, eight hours on two
// days (the grid scrolls sideways to them), sees the week's total, saves and
// lands back on the main menu.
import assert from 'node:assert/strict';
import path from 'node:path';

export default async function weeklyTimeCard(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 360, height: 740 });
  const settled = () => page.waitForFunction(() => !document.documentElement.classList.contains('ks-busy'));
  // A change the page answers: waits for its reply.
  const answered = (action) => Promise.all([page.waitForResponse((r) => r.url().includes('/$/event')), action()])
    .then(settled);

  await ctx.signIn(page);
  await ctx.opens(page, 'Weekly Time Card', () => page.click('#HTMLContainer a:has-text("Weekly Time Card")'));
  await page.waitForSelector('#IWHours11');
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 360, `the page fits the phone's width (${width} px); the grid scrolls inside it`);
  assert.equal(await page.textContent('#IWLabel8'), 'Total Hours: 0.00');

  await ctx.choose(page, '#IWEmployee', 'Garcia, Sofia');
  // The job's change reloads the row's phases.
  await answered(() => ctx.choose(page, '#IWEquipment1', 'Harbor Point Apartments'));
  await ctx.choose(page, '#IWPhase1', 'Framing');
  await ctx.choose(page, '#IWTransCode1', 'Regular');
  for (const cell of ['#IWHours12', '#IWHours13']) {
    await page.fill(cell, '8');
    await answered(() => page.press(cell, 'Tab'));
  }
  assert.equal(await page.textContent('#IWLabel8'), 'Total Hours: 16.00');
  assert.equal(await page.textContent('#thl2'), '8.00');

  await page.click('#SaveBtn');
  await ctx.waitFor(() => page.dialogs.includes('Record successfully recorded'), 'the save confirmation');
  await page.waitForFunction(() => document.title === 'Main Menu', null, { timeout: 10000 });
  await page.waitForSelector('#HTMLContainer li.arrow');
  assert.deepEqual(page.dialogs, ['Record successfully recorded']);
}
