// An office manager on her phone runs a customer list as PDF for two
// customers, opens it, finds it in My Reports and deletes it there; a
// foreman opens the PDF of a daily report.
import assert from 'node:assert/strict';
import path from 'node:path';

export default async function reports(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 360, height: 740 });

  const opens = (title, action) => ctx.opens(page, title, action);
  const shot = async (name) => {
    if (process.env.KS_SHOTS) await page.screenshot({ path: path.join(process.env.KS_SHOTS, `${name}.png`), fullPage: true });
  };
  const fitsThePhone = async () =>
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 360), `${await page.title()} fits 360 px`);
  // The file behind a link, fetched with the session's cookie, is a PDF.
  const isPdf = async (href) => {
    const reply = await page.request.get(href);
    assert.equal(reply.status(), 200);
    assert.equal(reply.headers()['content-type'], 'application/pdf');
    assert.equal((await reply.body()).subarray(0, 5).toString('latin1'), '%PDF-');
    // Without the session there is nothing to fetch.
    assert.equal((await fetch(href)).status, 403);
  };

  await ctx.signIn(page);

  await opens('Report List', () => page.click('#HTMLContainer a:text-is("Reports")'));
  await opens('Reports', () => page.click('#HTMLContainer a:text-is("Accounts Receivable")'));
  await opens('Customer List', () => page.click('#HTMLContainer a:text-is("Customer List")'));
  assert.equal(await page.textContent('#IWExtraLabel'), 'Customer List');
  assert.equal(await page.isVisible('#IWURL1'), false);

  const customers = await page.$$eval('#IWExtraList option', (options) => options.map((o) => o.textContent));
  assert.ok(customers.length >= 2, 'the demo company has customers');
  await page.selectOption('#IWComboBox1', { label: 'PDF' });
  await page.selectOption('#IWExtraList', [{ label: customers[0] }, { label: customers[1] }]);
  await fitsThePhone();
  await shot('report-generator');
  await ctx.replaced(page, () => page.click('#CreateReportBtn'));
  await page.waitForSelector('#IWURL1');
  assert.deepEqual(page.dialogs, [], 'the report ran without an alert');
  assert.equal(await page.inputValue('#CreateReportBtn'), 'Create Again');
  assert.equal(await page.textContent('#IWURL1'), 'Open Report');
  assert.equal(await page.getAttribute('#IWURL1', 'target'), '_blank');
  await fitsThePhone();
  await shot('report-created');

  const href = await page.$eval('#IWURL1', (a) => a.href);
  assert.match(href, /\/files\/reports\/\d+\/\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-\d{1,3}Customer%20List\.pdf$/);
  await isPdf(href);

  // Back to the group, then My Reports: the new file is listed first.
  await opens('Reports', () => page.click('#backButton'));
  await opens('My Reports', () => page.click('#fwdButton:text-is("Reports")'));
  const first = page.locator('#HTMLContainer li').first();
  assert.equal(await first.locator('a[target="_blank"]').first().evaluate((a) => a.href), href);
  assert.match(await first.textContent(), /Customer List$/);
  await fitsThePhone();
  await shot('my-reports');

  // Deleted, it is gone from the list (the demo's own reports stay).
  await first.locator('small a').click();
  await ctx.waitFor(async () => !(await page.$$eval('#HTMLContainer a[target="_blank"]', (links) => links.map((a) => a.href))
    .catch(() => [href])).includes(href), 'the report gone from the list');
  assert.equal((await page.request.get(href)).status(), 404);
  assert.deepEqual(page.dialogs, []);

  // The daily report of the demo data's report 1003 as PDF.
  await opens('Reports', () => page.click('#backButton'));
  await opens('Report List', () => page.click('#backButton'));
  await opens('Main Menu', () => page.click('#backButton'));
  await opens('Field Report List', () => page.click('#HTMLContainer a:has-text("Field Reporting")'));
  await opens('Daily Reports List', () => page.click('#HTMLContainer a:has-text("Daily Reports")'));
  await opens('Daily Reports', () => page.click(`#HTMLContainer li.arrow > a[href*="'1003'"]`));
  await ctx.replaced(page, () => page.click('#GenerateDailyReportBtn'));
  await page.waitForSelector('#IWURL1');
  assert.deepEqual(page.dialogs, [], 'the daily report ran without an alert');
  assert.equal(await page.isVisible('#GenerateDailyReportBtn'), false);
  assert.equal(await page.textContent('#IWURL1'), 'Open Daily Report');
  await fitsThePhone();
  await shot('daily-report-pdf');
  const daily = await page.$eval('#IWURL1', (a) => a.href);
  assert.match(daily, /\/files\/reports\/\d+\/[-\d]+Daily%20Report\.pdf$/);
  await isPdf(daily);

  // Leaving the page deletes its file.
  await opens('Daily Reports List', () => page.click('#backButton'));
  assert.equal((await page.request.get(daily)).status(), 404);
}
