// On a phone: the grid foreman taps an entry's notes box that sits just
// under the title bar of the multi-phase time card. The box grows upward
// when it takes the focus; the page moves so that the grown box and its
// caption stay clear of the bar, and what he types shows in the box. He
// leaves without saving, and the demo report is as it was.
import assert from 'node:assert/strict';
import path from 'node:path';

import { idle, multiPhaseEntries } from '../multiPhase.mjs';

// Where the bar, the box and its caption ("Notes", the row's caption) stand
// on the screen, and what the screen shows.
const layout = (page, box, caption) => page.evaluate(([boxId, captionId]) => {
  const rect = (el) => {
    const r = el.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, height: r.height };
  };
  return {
    bar: rect(document.querySelector('.ks-bar')),
    box: rect(document.getElementById(boxId)),
    caption: rect(document.getElementById(captionId)),
    screen: window.visualViewport ? window.visualViewport.height : window.innerHeight,
    focused: document.activeElement.id,
  };
}, [box, caption]);

export default async function gridNotesBox(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  const shots = process.env.KS_SCREENSHOTS;

  await multiPhaseEntries(ctx, page);

  // The second entry's notes box, scrolled to just under the title bar.
  await page.evaluate(() => {
    const bar = document.querySelector('.ks-bar').getBoundingClientRect();
    window.scrollBy(0, document.getElementById('notes10').getBoundingClientRect().top - bar.bottom - 8);
  });
  const placed = await layout(page, 'notes10', 'lblNotes1');
  assert.ok(placed.box.top > placed.bar.bottom && placed.box.top < placed.bar.bottom + 20,
    `the box sits just under the bar (${placed.box.top} px, the bar ends at ${placed.bar.bottom} px)`);

  // Tapped, it grows upward over the rows above it; the page follows.
  await page.tap('#notes10');
  await page.waitForFunction((height) => document.getElementById('notes10').offsetHeight >= 3 * height,
    placed.box.height);
  await idle(page);
  const grown = await layout(page, 'notes10', 'lblNotes1');
  assert.equal(grown.focused, 'notes10', 'the grown box keeps the focus');
  assert.ok(grown.box.top >= grown.bar.bottom, `the box's top is clear of the bar (${grown.box.top} px)`);
  assert.ok(grown.caption.top >= grown.bar.bottom, `so is its caption (${grown.caption.top} px)`);
  assert.ok(grown.box.bottom <= grown.screen, `the box is on screen (its foot at ${grown.box.bottom} px)`);

  // What he types shows in the box, not under the bar.
  await page.keyboard.type('Walls 5A east side');
  assert.equal(await page.inputValue('#notes10'), 'Walls 5A east side');
  const typed = await layout(page, 'notes10', 'lblNotes1');
  assert.ok(typed.box.top >= typed.bar.bottom, `the box stays clear of the bar while typed in (${typed.box.top} px)`);
  assert.ok(await page.evaluate(() => {
    const box = document.getElementById('notes10');
    const r = box.getBoundingClientRect();
    return document.elementFromPoint(r.left + 12, r.top + 12) === box;
  }), 'the first line of the box is not covered');
  if (shots) await page.screenshot({ path: path.join(shots, 'grid-notes-box.png') });

  // Back without saving: the typing is discarded if he is asked.
  await page.tap('#backButton');
  await ctx.waitFor(async () => (await page.title()) === 'Daily Reports' || (await page.$('#ksAsk[open]')),
    'the report or the question');
  if (await page.$('#ksAsk[open]')) {
    assert.equal(await page.textContent('#ksAskText'), 'Discard your changes?');
    await ctx.opens(page, 'Daily Reports', () => page.tap('#ksAskDiscard'));
  }
  await ctx.opens(page, 'Multi-Phase Time Card', () => page.tap('#TimeCardsBtn'));
  assert.equal(await page.$('#region0'), null, 'no entry was kept');
  assert.deepEqual(page.dialogs, []);
}
