// A foreman on his phone logs the work force of a daily report: he adds a
// crew of the concrete contractor, corrects its hours and deletes it again.
import assert from 'node:assert/strict';
import path from 'node:path';

export default async function workForce(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 360, height: 740 });

  // Each step that opens another page reloads it; wait for the new title.
  const opens = (title, action) => ctx.opens(page, title, action);
  const listed = () => page.$$eval('#HTMLContainer li.arrow > a', (links) => links.map((a) => a.textContent.trim()));

  await ctx.signIn(page);

  await opens('Field Report List', () => page.click('#HTMLContainer a:has-text("Field Reporting")'));
  await opens('Daily Reports List', () => page.click('#HTMLContainer a:has-text("Daily Reports")'));
  // Report 1006 of the demo data has no work force yet.
  await opens('Daily Reports', () => page.click(`#HTMLContainer li.arrow > a[href*="'1006'"]`));
  await opens('Workforce List', () => page.click('#WorkForceBtn'));
  assert.deepEqual(await listed(), []);
  assert.match(await page.textContent('#HTMLContainer'), /All Pending Work Force Records/);

  await opens('Workforce', () => page.click('#fwdButton:has-text("New")'));
  await page.selectOption('#CategoryCB', { label: '1=Concrete' });
  await ctx.waitFor(async () => (await page.inputValue('#CompanyEdit')) === 'Allied Concrete Supply',
    'the contractor of the category');
  await page.fill('#ForemanEdit', '1');
  await page.fill('#ForemanHoursEdit', '8');
  await page.fill('#JourneymanEdit', '4');
  await page.fill('#JourneymanHoursEdit', '32');
  await opens('Workforce List', () => page.click('#SaveBtn'));
  assert.deepEqual(await listed(), ['Allied Concrete Supply']);
  assert.equal(await page.textContent('#HTMLContainer li.arrow small'), 'Concrete');

  await opens('Workforce', () => page.click('#HTMLContainer li.arrow > a'));
  assert.equal(await page.inputValue('#JourneymanHoursEdit'), '32');
  await page.fill('#JourneymanHoursEdit', '30');
  await opens('Workforce List', () => page.click('#SaveBtn'));

  await opens('Workforce', () => page.click('#HTMLContainer li.arrow > a'));
  assert.equal(await page.inputValue('#JourneymanHoursEdit'), '30');
  await opens('Workforce List', () => page.click('#fwdButton:has-text("Delete")'));
  assert.ok(page.dialogs.includes('Do you want to delete this record?'), 'the delete is confirmed');
  assert.deepEqual(await listed(), []);
  assert.equal(page.dialogs.filter((d) => d !== 'Do you want to delete this record?').length, 0, 'no other alert');
}
