// A foreman's taps on a phone: typing into a field and tapping Save at once
// saves once, with its one alert, though leaving the field raised an event
// of its own first; a second tap while the first runs sends nothing more.
import assert from 'node:assert/strict';
import path from 'node:path';

import { idle, multiPhaseEntries } from '../multiPhase.mjs';

// A finger's tap where the element stands, whatever lies over it then: no
// waiting for the page to be ready, as a test driver's tap would.
async function fingerTap(page, selector, times = 1) {
  const box = await page.locator(selector).boundingBox();
  assert.ok(box, `${selector} is shown`);
  for (let i = 0; i < times; i++) await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
}

// Counts the requests that carry a field of this name: the posts of a
// button and asynchronous events of a control.
function countRequests(page, name) {
  const counter = { count: 0 };
  page.on('request', (request) => {
    if (request.method() !== 'POST') return;
    const body = request.postData() || '';
    if (new URLSearchParams(body).has(name) || new URLSearchParams(body).get('ks_sender') === name) counter.count += 1;
  });
  return counter;
}

async function weeklyCard(ctx, page) {
  await ctx.opens(page, 'Weekly Time Card', () => page.tap('#HTMLContainer a:has-text("Weekly Time Card")'));
  await ctx.choose(page, '#IWEmployee', 'Garcia, Sofia');
  await ctx.choose(page, '#IWEquipment1', 'Harbor Point Apartments');
  await idle(page);
  await ctx.choose(page, '#IWPhase1', 'Framing');
  await ctx.choose(page, '#IWTransCode1', 'Regular');
  await idle(page);

  const saves = countRequests(page, 'SaveBtn');
  // The finger leaves the hours cell for Save: the cell's change goes first,
  // the tap follows it. A second tap while the save runs sends nothing.
  await page.tap('#IWHours12');
  await page.keyboard.type('7.5');
  await page.locator('#SaveBtn').scrollIntoViewIfNeeded();
  await fingerTap(page, '#SaveBtn', 2);
  await ctx.waitFor(() => page.dialogs.includes('Record successfully recorded'), 'the save confirmation');
  await page.waitForFunction(() => document.title === 'Main Menu', null, { timeout: 15000 });
  assert.deepEqual(page.dialogs, ['Record successfully recorded']);
  assert.equal(saves.count, 1, 'one save was sent');
}

async function multiPhaseCard(ctx, page) {
  await multiPhaseEntries(ctx, page);
  for (let entry = 0; entry < 4; entry++) {
    await page.fill(`#hours${entry}0`, '4');
    await page.fill(`#hours${entry}1`, '4');
  }
  await idle(page);

  // An entry's times (the same hours, half an hour later) and notes edited,
  // then Save at once.
  const saves = countRequests(page, 'IWSave');
  await page.fill('#StartTime0', '7 : 30 AM');
  await page.fill('#StopTime0', '4 : 00 PM');
  await page.tap('#notes00');
  await page.keyboard.type('Walls 5A');
  await page.locator('#IWSave').scrollIntoViewIfNeeded();
  await fingerTap(page, '#IWSave');
  await ctx.waitFor(() => page.dialogs.includes('Record successfully saved'), `the save confirmation `);
  await page.waitForFunction(() => document.title === 'Daily Reports', null, { timeout: 15000 });
  assert.deepEqual(page.dialogs, ['Record successfully saved']);
  assert.equal(saves.count, 1, 'one save was sent');
}

export default async function phoneTaps(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await ctx.signIn(page);
  await weeklyCard(ctx, page);

  await ctx.context.clearCookies();
  const grid = await ctx.newPage();
  await multiPhaseCard(ctx, grid);
}
