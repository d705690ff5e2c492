// The quick time card's Save reaches the server, which stores the card, and
// its reply is lost on the way back: the page keeps the card and says that
// Save may not have gone through. Save again shows the first save's outcome
// and stores nothing more: one card.
import assert from 'node:assert/strict';
import path from 'node:path';

import { idle, loseReplyOnce, message, posted, sqlValue } from '../failures.mjs';
import { pickTimes } from '../quickCard.mjs';

export default async function lostReplyTimeCard(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  const cards = (notes) => sqlValue("SELECT count(*) FROM time_cards WHERE Notes = :'p1'", notes);

  await ctx.signIn(page);
  await ctx.opens(page, 'Quick Time Card', () => page.tap('#HTMLContainer a:has-text("Quick Time Card")'));
  await ctx.choose(page, '#IWEmployee', 'Brooks, Daniel');
  await ctx.choose(page, '#IWTransCode', 'Regular');
  await ctx.choose(page, '#IWJob', 'Oak Street Bridge Repair');
  await idle(page);
  await ctx.choose(page, '#IWPhase', 'Framing');
  await pickTimes(page, '7:00 AM', '3:30 PM');
  const notes = `Deck joints at pier 3 (${Date.now()}).`;
  await page.fill('#IWNotes', notes);

  const lose = await loseReplyOnce(ctx, page, '*/$/', (request) => request.method === 'POST' && posted(request, 'IWSaveBtn') !== null);
  await page.tap('#IWSaveBtn');
  await lose.lost;
  await ctx.waitFor(() => message(page), 'the page tells the failure');
  await idle(page);
  await lose.remove();
  assert.equal(await message(page),
    'The connection was lost: Save may not have gone through. What you typed is kept; tap Save again: it will not be done twice.');
  assert.equal(await page.title(), 'Quick Time Card');
  assert.equal(await page.inputValue('#IWNotes'), notes, 'the card stays as typed');
  assert.equal(cards(notes), '1', 'the server stored the card');
  assert.deepEqual(page.dialogs, []);

  await page.tap('#IWSaveBtn');
  await ctx.waitFor(() => page.dialogs.includes('Record successfully saved'), 'the first save\'s outcome');
  await page.waitForFunction(() => document.title === 'Main Menu', null, { timeout: 15000 });
  assert.deepEqual(page.dialogs, ['Record successfully saved']);
  assert.equal(cards(notes), '1', 'one card');
}
