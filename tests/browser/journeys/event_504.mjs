// A proxy answers the quick time card's job change with its 504 page while
// Save waits behind it: the job goes back to the one the server knows, the
// message says the choice and Save were not sent, and nothing is stored.
// A change that gets no answer at all is told the same way once its time
// is up. Chosen again, the job loads its phases, and Save stores the card once.
import assert from 'node:assert/strict';
import path from 'node:path';

import { idle, message, posted, sqlValue } from '../failures.mjs';
import { pickTimes } from '../quickCard.mjs';

const TIMEOUT_PAGE = '<html><head><title>504 Gateway Time-out</title></head><body><center><h1>504 Gateway Time-out</h1>' +
  '</center><hr><center>nginx</center></body></html>';

// The time limit of a request is 20 s.
export const timeoutMs = 240000;

export default async function event504(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  const cards = (notes) => sqlValue("SELECT count(*) FROM time_cards WHERE Notes = :'p1'", notes);

  await ctx.signIn(page);
  await ctx.opens(page, 'Quick Time Card', () => page.tap('#HTMLContainer a:has-text("Quick Time Card")'));
  await ctx.choose(page, '#IWEmployee', 'Brooks, Daniel');
  await ctx.choose(page, '#IWTransCode', 'Regular');
  await idle(page);
  const notes = `Formwork stripped (${Date.now()}).`;
  await page.fill('#IWNotes', notes);
  const jobBefore = await page.inputValue('#IWJob');

  // The job's change is held until Save has been tapped behind it.
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  let held = false;
  const proxy = async (route) => {
    if (posted(route.request(), 'ks_sender') !== 'IWJob') { await route.fallback(); return; }
    held = true;
    await released;
    await route.fulfill({ status: 504, contentType: 'text/html', body: TIMEOUT_PAGE });
  };
  await page.route(/\/\$\/event$/, proxy);
  let saves = 0;
  page.on('request', (request) => { if (request.method() === 'POST' && posted(request, 'IWSaveBtn') !== null) saves += 1; });

  await ctx.choose(page, '#IWJob', 'Oak Street Bridge Repair');
  await ctx.waitFor(() => held, 'the job change sent');
  await page.tap('#IWSaveBtn');
  release();
  await ctx.waitFor(() => message(page), 'the page tells the failure');
  await idle(page);
  await page.unroute(/\/\$\/event$/, proxy);
  assert.equal(await message(page),
    'The server did not answer in time (error 504): your choice in Job may not have gone through, so it shows ' +
    'what the server holds again. What you typed is kept; choose again. Also not sent: Save.');
  assert.equal(await page.inputValue('#IWJob'), jobBefore, 'the job the server knows');
  assert.equal(await page.inputValue('#IWNotes'), notes);
  assert.equal(saves, 0, 'Save was not sent');
  assert.equal(cards(notes), '0');
  if (process.env.KS_SCREENSHOTS)
    await page.screenshot({ path: path.join(process.env.KS_SCREENSHOTS, 'event-504.png') });

  // A job change that gets no answer at all is given up in a while, and
  // told like the others.
  let answer;
  const never = new Promise((resolve) => { answer = resolve; });
  const silent = async (route) => {
    if (posted(route.request(), 'ks_sender') !== 'IWJob') { await route.fallback(); return; }
    await never;
    await route.abort().catch(() => {});
  };
  await page.route(/\/\$\/event$/, silent);
  await page.tap('#ksMessage button');
  await ctx.choose(page, '#IWJob', 'Oak Street Bridge Repair');
  await ctx.waitFor(() => message(page), 'the request given up', 60000);
  await idle(page);
  assert.equal(await message(page),
    'No answer from the server in time: your choice in Job may not have gone through, so it shows ' +
    'what the server holds again. What you typed is kept; choose again.');
  assert.equal(await page.inputValue('#IWJob'), jobBefore);
  await page.unroute(/\/\$\/event$/, silent);
  answer();

  await ctx.choose(page, '#IWJob', 'Oak Street Bridge Repair');
  await ctx.waitFor(() => page.$$eval('#IWPhase option', (o) => o.some((x) => /Framing/.test(x.textContent))),
    'the phases of the job');
  await idle(page);
  assert.equal(await message(page), null, 'the message goes once the choice went through');
  await ctx.choose(page, '#IWPhase', 'Framing');
  await pickTimes(page, '7:00 AM', '3:30 PM');
  await page.tap('#IWSaveBtn');
  await ctx.waitFor(() => page.dialogs.includes('Record successfully saved'), 'the save confirmation');
  await page.waitForFunction(() => document.title === 'Main Menu', null, { timeout: 15000 });
  assert.equal(cards(notes), '1');
}
