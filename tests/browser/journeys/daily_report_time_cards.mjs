// On a phone: the foreman opens a daily report's time cards, books the
// bridge crew's day over two phases on the eight-row card, copies a row,
// saves, finds one card per member and row in the list, and opens one of
// them in the quick time card.
import assert from 'node:assert/strict';
import path from 'node:path';

export default async function dailyReportTimeCards(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 360, height: 740 });

  const opens = (title, action) => ctx.opens(page, title, action);
  const cards = () => page.$$eval('#HTMLContainer li.doubleRow', (items) => items.length);
  const fits = async (what) => {
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 360, `${what} fits the phone's width (${width} px)`);
  };
  const shot = async (name) => {
    if (process.env.KS_SHOTS) await page.screenshot({ path: path.join(process.env.KS_SHOTS, `${name}.png`), fullPage: true });
  };
  // An asynchronous event of the page, and its reply applied.
  const settled = async (action) => {
    await Promise.all([page.waitForResponse((r) => r.url().includes('/$/event')), action()]);
    await page.waitForFunction(() => !document.documentElement.classList.contains('ks-busy'));
  };

  await ctx.signIn(page);
  await opens('Field Report List', () => page.click('#HTMLContainer a:has-text("Field Reporting")'));
  await opens('Daily Reports List', () => page.click('#HTMLContainer a:has-text("Daily Reports")'));
  // Report 1004 of the demo data: the bridge repair, three cards booked.
  await opens('Daily Reports', () => page.click(`#HTMLContainer li.arrow > a[href*="'1004'"]`));
  await opens('Time Cards', () => page.click('#TimeCardsBtn'));
  assert.equal(await cards(), 3);
  assert.match(await page.textContent('#HTMLContainer'), /Job:\+2410 Work Date:/);
  assert.match(await page.textContent('#HTMLContainer li.doubleRow'), /200 - Site Work -- EX10 - Excavator/);
  await fits('the list');
  await shot('time-cards');

  await opens('Time Card', () => page.click('#HTMLContainer a:has-text("Dist TC.")'));
  await fits('the eight-row card');
  await shot('time-card');

  await settled(() => page.selectOption('#IWReportType', { label: 'Crew' }));
  assert.equal(await page.textContent('#IWLabel1'), 'Crews');
  await page.selectOption('#IWEmployee', { label: '3=Bridge Crew' });

  await page.fill('#IWHours1', '6');
  await page.selectOption('#IWPhase1', { label: '300=Concrete' });
  await settled(() => page.click('#IWHours2'));
  await page.fill('#IWHours2', '2');
  await page.selectOption('#IWTransCode2', { label: '2=Overtime' });
  await page.selectOption('#IWPhase2', { label: '200=Site Work' });
  await page.selectOption('#IWEquipment2', { label: 'EX10=Excavator' });
  await page.check('#IWCP2 input');
  await settled(() => page.click('#IWHours3'));
  assert.equal(await page.textContent('#IWLabel8'), 'Total Hours: 8.00');

  // Two lines of notes for row 1 in the notes editor.
  await settled(() => page.click('#IWNotes1'));
  await page.waitForSelector('#IWMemo1', { state: 'visible' });
  await page.fill('#IWMemo1', 'Set forms\nPoured footing');
  await shot('time-card-notes');
  await ctx.replaced(page, () => page.click('#IWButton6'));
  assert.equal(await page.inputValue('#IWNotes1'), 'Set forms<br>Poured footing');
  assert.ok(await page.isVisible('#IWButton1'));

  // Row 2 once more, into the first empty row.
  await page.check('#IWSel2 input');
  await ctx.replaced(page, () => page.click('#IWButton4'));
  assert.equal(await page.inputValue('#IWHours3'), '2');
  assert.equal(await page.textContent('#IWLabel8'), 'Total Hours: 10.00');
  await fits('the filled card');
  await shot('time-card-filled');

  // Four members, three rows: twelve new cards.
  await opens('Time Cards', () => page.click('#IWButton1'));
  assert.deepEqual(page.dialogs, ['Record successfully recorded']);
  assert.equal(await cards(), 15);
  await shot('time-cards-saved');

  await opens('Quick Time Card', () => page.click('#HTMLContainer li.doubleRow > a:has-text("Jackson, Tyrone") >> nth=0'));
  await fits('the quick time card');
  await opens('Time Cards', () => page.click('#backButton'));
  assert.equal(await cards(), 15);
  assert.deepEqual(page.dialogs, ['Record successfully recorded']);
}
