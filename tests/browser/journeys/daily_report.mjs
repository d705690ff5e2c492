// A foreman on his phone starts a daily report for a job, describes the work,
// adds notes on the report's page and finds the report in his list.
import assert from 'node:assert/strict';
import path from 'node:path';

export default async function dailyReport(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 360, height: 740 });
  // The title changes before the new page has loaded: wait for both.
  const titled = async (title, selector) => {
    await page.waitForFunction((t) => document.title === t, title);
    await page.waitForSelector(selector);
  };
  const fitsThePhone = async () =>
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 360), `${await page.title()} fits 360 px`);

  await ctx.signIn(page);

  await page.click('#HTMLContainer a:has-text("Field Reporting")');
  await titled('Field Report List', '#HTMLContainer li.arrow');
  await page.click('#HTMLContainer a:has-text("Daily Reports")');
  await titled('Daily Reports List', '#HTMLContainer li.arrow');
  await fitsThePhone();
  await page.click('#fwdButton:has-text("New")');
  await titled('Daily Report', '#YearCB');
  await fitsThePhone();

  // Today is chosen; the job list shows descriptions.
  const today = new Date();
  assert.equal(await page.$eval('#YearCB', (s) => s.options[s.selectedIndex].textContent), String(today.getFullYear()));
  await page.selectOption('#JobCB', { label: 'Oak Street Bridge Repair' });
  const work = `Sealed deck joints at pier 4 (${Date.now()})`;
  await page.fill('#WorkPerformedEdit', work);
  await ctx.replaced(page, () => page.click('#SaveBtn'));
  await titled('Daily Reports', '#WorkEdit');
  assert.deepEqual(page.dialogs, [], 'no alert on save');
  assert.equal(await page.inputValue('#JobEdit'), '2410');
  assert.equal(await page.textContent('#NameLbl'), 'Oak Street Bridge Repair');
  assert.equal(await page.inputValue('#WorkEdit'), work);
  assert.ok(await page.isVisible('#WorkForceBtn'));
  await fitsThePhone();

  await page.fill('#NotesEdit', "Inspector's visit at 10 AM.");
  await page.click('#fwdButton:has-text("Save")');
  await titled('Daily Reports List', '#HTMLContainer li.arrow');
  assert.deepEqual(page.dialogs, [], 'no alert on the second save');

  // Newest first: the first of today's reports for the job is the one just
  // saved (other tests may have stored reports of later dates).
  const dateText = `${today.getMonth() + 1}/${today.getDate()}/${today.getFullYear()}`;
  const first = page.locator('#HTMLContainer li.arrow', {
    has: page.locator('small', { hasText: new RegExp(`^${dateText}-2410$`) }),
  }).first();
  assert.equal(await first.locator('> a').textContent(), 'Oak Street Bridge Repair');
  assert.equal(await first.locator('small').textContent(), `${dateText}-2410`);
  await first.locator('> a').click({ force: true });
  await titled('Daily Reports', '#WorkEdit');
  assert.equal(await page.inputValue('#WorkEdit'), work);
  assert.equal(await page.inputValue('#NotesEdit'), "Inspector's visit at 10 AM.");
}
