// A superintendent on his phone notes the owner's representative who
// visited the site, corrects the category and deletes the visit again.
import assert from 'node:assert/strict';
import path from 'node:path';

export default async function visitors(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 360, height: 740 });

  const opens = (title, action) => ctx.opens(page, title, action);
  const listed = () => page.$$eval('#HTMLContainer li.arrow > a', (links) => links.map((a) => a.textContent.trim()));
  const shot = async (name) => {
    if (process.env.KS_SHOTS) await page.screenshot({ path: path.join(process.env.KS_SHOTS, `${name}.png`), fullPage: true });
  };

  await ctx.signIn(page);

  await opens('Field Report List', () => page.click('#HTMLContainer a:has-text("Field Reporting")'));
  await opens('Daily Reports List', () => page.click('#HTMLContainer a:has-text("Daily Reports")'));
  // Report 1006 of the demo data (job 2301) has no visitors yet.
  await opens('Daily Reports', () => page.click(`#HTMLContainer li.arrow > a[href*="'1006'"]`));
  await opens('Visitors', () => page.click('#VisitorsBtn'));
  assert.deepEqual(await listed(), []);
  assert.match(await page.textContent('#HTMLContainer'), /All Pending Visitors Records/);

  await opens('Visitor', () => page.click('#fwdButton:has-text("New")'));
  await page.selectOption('#VisitorCB', { label: 'Alvarez, Maria' });
  await page.selectOption('#CategoryCB', { label: '3=Site Work' });
  await page.fill('#NotesMemo', 'Walked the east deck.');
  await shot('visitor');
  await opens('Visitors', () => page.click('#SaveBtn'));
  assert.deepEqual(await listed(), ['Alvarez, Maria']);
  assert.equal(await page.textContent('#HTMLContainer li.arrow small'), '3');
  await shot('visitors');

  await opens('Visitor', () => page.click('#HTMLContainer li.arrow > a'));
  await page.selectOption('#CategoryCB', { label: '9=Inspection' });
  await opens('Visitors', () => page.click('#SaveBtn'));
  assert.equal(await page.textContent('#HTMLContainer li.arrow small'), '9');

  await opens('Visitor', () => page.click('#HTMLContainer li.arrow > a'));
  await opens('Visitors', () => page.click('#fwdButton:has-text("Delete")'));
  assert.deepEqual(await listed(), []);
  assert.equal(page.dialogs.filter((d) => d !== 'Do you want to delete this record?').length, 0, 'no other alert');
}
