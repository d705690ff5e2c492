// On a phone: the grid foreman taps an entry's notes box on the multi-phase
// time card, types, and scrolls on to Save before the box's reply has come.
// When it comes, the page stays where he put it, so his tap lands on Save:
// one save, with its one alert. Walked again on a slow network.
import assert from 'node:assert/strict';
import path from 'node:path';

import { idle, multiPhaseEntries } from '../multiPhase.mjs';

// Holds the replies to the notes boxes' events until released.
function holdNotesReplies(page) {
  const held = [];
  let release = null;
  const released = new Promise((resolve) => { release = resolve; });
  page.route('**/$/event', async (route) => {
    const sender = new URLSearchParams(route.request().postData() || '').get('ks_sender') || '';
    if (!sender.startsWith('notes')) return route.continue();
    held.push(sender);
    await released;
    return route.continue();
  });
  return { held, release: () => release() };
}

const where = (page) => page.evaluate(() => {
  const save = document.getElementById('IWSave').getBoundingClientRect();
  return { scrollY: window.scrollY, x: save.left + save.width / 2, y: save.top + save.height / 2, top: save.top };
});

async function walk(ctx, page, label) {
  await multiPhaseEntries(ctx, page);
  for (let entry = 0; entry < 4; entry++) {
    await page.fill(`#hours${entry}0`, '4');
    await page.fill(`#hours${entry}1`, '4');
  }
  await idle(page);

  const hold = holdNotesReplies(page);
  await page.tap('#notes00');
  await ctx.waitFor(() => hold.held.length > 0, `${label}: the notes box's event is sent`);
  await page.keyboard.type('Walls 5A');
  await page.locator('#IWSave').scrollIntoViewIfNeeded();
  const aimed = await where(page);
  assert.ok(aimed.top > 0 && aimed.top < 740, `${label}: Save is on screen (${aimed.top} px)`);

  // The reply comes while the finger is on Save.
  hold.release();
  await idle(page);
  await page.unroute('**/$/event');
  const after = await where(page);
  assert.equal(after.scrollY, aimed.scrollY, `${label}: the reply did not scroll the page`);
  assert.equal(after.y, aimed.y, `${label}: Save stayed under the finger`);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'notes00', `${label}: the box keeps the focus`);
  assert.equal(await page.inputValue('#notes00'), 'Walls 5A', `${label}: what he typed is kept`);
  const shots = process.env.KS_SCREENSHOTS;
  if (shots) await page.screenshot({ path: path.join(shots, `late-notes-reply-${label}.png`) });

  await page.touchscreen.tap(aimed.x, aimed.y);
  await ctx.waitFor(() => page.dialogs.includes('Record successfully saved'), `${label}: the save confirmation`);
  await page.waitForFunction(() => document.title === 'Daily Reports', null, { timeout: 30000 });
  assert.deepEqual(page.dialogs, ['Record successfully saved']);
}

export default async function lateNotesReply(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  await walk(ctx, await ctx.newPage(), 'fast');

  await ctx.context.clearCookies();
  const slow = await ctx.newPage();
  const cdp = await ctx.context.newCDPSession(slow);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: 400, downloadThroughput: 60 * 1024, uploadThroughput: 30 * 1024,
  });
  await walk(ctx, slow, 'slow');
}

export const timeoutMs = 300000;
