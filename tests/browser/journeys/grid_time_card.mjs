// On a phone: the grid foreman opens a daily report's time cards, records
// his crew's day over two phases on the multi-phase time card, balances the
// first entry, applies it to all, saves, and finds the cards in the pending
// listing of the report.
import assert from 'node:assert/strict';
import path from 'node:path';

const GREEN = 'rgb(0, 128, 0)';

async function idle(page) {
  await page.waitForFunction(() => !document.documentElement.classList.contains('ks-busy'));
}

export default async function gridTimeCard(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 360, height: 740 });
  const shots = process.env.KS_SCREENSHOTS;

  await ctx.signIn(page, 'grid');
  await ctx.opens(page, 'Field Report List', () => page.click('#HTMLContainer a:has-text("Field Reporting")'));
  await ctx.opens(page, 'Daily Reports List', () => page.click('#HTMLContainer a:has-text("Daily Reports")'));
  await ctx.opens(page, 'Daily Reports', () => page.click('#HTMLContainer a[href*="1081"]'));
  await ctx.opens(page, 'Multi-Phase Time Card', () => page.click('#TimeCardsBtn'));

  // The crew, the day and two phases.
  await page.click('#IWReportType input');
  await idle(page);
  await page.fill('#IWEmployeeEdit', '5=Grid Crew');
  await page.fill('#IWStartTime', '7 : 00 AM');
  await page.fill('#IWEndTime', '3 : 30 PM');
  await page.fill('#IWLunchStartTime', '12 : 00 PM');
  await page.fill('#IWLunchEndTime', '12 : 30 PM');
  const phases = await page.$$eval('#IWPhaseList option', (options) =>
    options.filter((o) => /^(12\.5|100)=/.test(o.text)).map((o) => o.value));
  assert.equal(phases.length, 2, 'the job offers Framing and General Conditions');
  await page.selectOption('#IWPhaseList', phases);
  if (shots) await page.screenshot({ path: path.join(shots, 'grid-header.png'), fullPage: true });
  // The entries alike come packed in the reply and are unpacked in place.
  let packed = false;
  const seePacked = async (response) => {
    if (response.request().method() === 'POST' && (await response.text()).includes('data-ks-run=')) packed = true;
  };
  page.on('response', seePacked);
  await page.click('#IWCreateEntryImage');
  await page.waitForSelector('#region3');
  page.off('response', seePacked);
  assert.ok(packed, 'the reply packs the entries alike');
  assert.deepEqual(await page.$$eval('[id^="region"]', (regions) => regions.map((r) => r.id)),
    ['region0', 'region1', 'region2', 'region3']);
  assert.equal(await page.$$eval('[data-ks-run]', (left) => left.length), 0);
  // So does the page loaded whole.
  await page.reload();
  await page.waitForSelector('#region3');
  assert.deepEqual(await page.$$eval('[id^="region"]', (regions) => regions.map((r) => r.id)),
    ['region0', 'region1', 'region2', 'region3']);
  // The entries' lists came once: every copy holds its source's items, and
  // shows its own choice.
  const lists = await page.$$eval('select[data-ks-list]', (copies) => copies.map((copy) => {
    const items = (list) => [...list.options].filter((o) => o.value !== '-1').map((o) => o.value + o.text).join();
    const source = document.getElementById(copy.getAttribute('data-ks-list'));
    return { id: copy.id, whole: items(copy) === items(source), shown: copy.options[copy.selectedIndex].text };
  }));
  assert.ok(lists.length >= 7, `the entries' lists are copies (${lists.length})`);
  assert.deepEqual(lists.filter((l) => !l.whole), [], 'every copy is filled');
  assert.match(lists.find((l) => l.id === 'phase31').shown, /General Conditions$/);
  assert.equal(await page.textContent('#HoursTag0'), '8.00');
  // The member filed without a comma: number, then the name.
  assert.match(await page.innerText('#lblName3'), /^115\s+Tiago Silva$/);

  // Hours typed into the first entry turn its remaining hours green at zero.
  await page.fill('#hours00', '4');
  await page.click('#hours01');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('4');
  await page.waitForFunction(() => document.getElementById('HoursTag0').textContent === '0.00');
  assert.equal(await page.$eval('#HoursTag0', (el) => getComputedStyle(el).backgroundColor), GREEN);

  // The notes box grows while it is written in, keeping the focus.
  await page.click('#notes00');
  await page.waitForFunction(() => document.getElementById('notes00').offsetHeight >= 90);
  await page.keyboard.type('Walls 5A');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'notes00');
  await page.click('#lblName0');
  await page.waitForFunction(() => document.getElementById('notes00').offsetHeight < 90);
  assert.equal(await page.inputValue('#notes00'), 'Walls 5A');

  await page.click('#ApplyAll0');
  await page.waitForFunction(() => document.getElementById('HoursTag3').textContent === '0.00');
  if (shots) await page.screenshot({ path: path.join(shots, 'grid-entries.png'), fullPage: true });
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 360, `the page fits the phone's width; the entries scroll inside (${width} px)`);

  await page.click('#IWSave');
  await ctx.waitFor(() => page.dialogs.includes('Record successfully saved'), 'the save confirmation');
  await page.waitForFunction(() => document.title === 'Daily Reports', null, { timeout: 10000 });

  // The report's pending listing shows the crew's new cards.
  await ctx.opens(page, 'Multi-Phase Time Card', () => page.click('#TimeCardsBtn'));
  await ctx.opens(page, 'Time Card List', () => page.click('#fwdButton'));
  const listed = await page.textContent('#HTMLContainer');
  assert.ok(listed.includes('Tiago Silva') && listed.includes('Nakamura, Yui'), 'the crew is listed');
  assert.ok(listed.includes('12.5 - Framing'), 'with the phase');
  if (shots) await page.screenshot({ path: path.join(shots, 'grid-listing.png'), fullPage: true });
  await ctx.opens(page, 'Multi-Phase Time Card', () => page.click('#backButton'));
  assert.deepEqual(page.dialogs, ['Record successfully saved']);
}
