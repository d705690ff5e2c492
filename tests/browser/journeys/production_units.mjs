// On a phone, the superintendent books yesterday's general conditions task
// by task until the task hours match the payroll hours, saves, and notes a
// visitor; then a foreman counts today's framing as unit transactions, one
// entry cloned from the other.
import assert from 'node:assert/strict';
import path from 'node:path';

export default async function productionUnits(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 360, height: 740 });

  const shot = async (p, name) => {
    if (process.env.KS_SHOTS) await p.screenshot({ path: path.join(process.env.KS_SHOTS, `${name}.png`), fullPage: true });
  };
  const visible = (p, selector) => ctx.waitFor(() => p.isVisible(selector), `${selector} shown`);
  const listed = (p) => p.$$eval('#HTMLContainer li.arrow > a', (links) => links.map((a) => a.textContent.trim()));

  await ctx.signIn(page);
  const opens = (title, action) => ctx.opens(page, title, action);
  await opens('Field Report List', () => page.click('#HTMLContainer a:has-text("Field Reporting")'));
  await opens('Daily Reports List', () => page.click('#HTMLContainer a:has-text("Daily Reports")'));
  // Report 1001 (job 2301): 8 payroll hours on phase 100, 6 of them booked.
  await opens('Daily Reports', () => page.click(`#HTMLContainer li.arrow > a[href*="'1001'"]`));
  await opens('Prod Unit List', () => page.click('#ProductionUnitsBtn'));
  assert.deepEqual(await page.$$eval('#cbxPhase option', (o) => o.map((x) => x.textContent)),
    ['-- No Selection --', '100=General Conditions', '300=Concrete']);

  await page.selectOption('#cbxPhase', { label: '100=General Conditions' });
  await visible(page, '#IWBidItemRegion');
  assert.equal(await page.inputValue('#IWBalance'), '2');
  await page.click('#IWDBGrid1 a:text-is("20")');
  await visible(page, '#IWTaskRegion');
  await page.click(`#IWDBGrid2 a[href*="'1003T'"]`);
  await visible(page, '#IWChangeRegion');
  assert.equal(await page.inputValue('#edtHours'), '2');
  await page.fill('#edtHours', '4');
  await page.fill('#edtUnits', '1');
  await page.click('#IWUpdate');
  await ctx.waitFor(async () => (await page.inputValue('#IWBalance').catch(() => '')) === '0', 'the balance at 0');
  await page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
  assert.equal(await page.inputValue('#IWTaskHours'), '8');
  assert.equal(await page.$eval('#IWGeneralRegion', (e) => getComputedStyle(e).borderTopColor), 'rgb(0, 128, 0)');
  await visible(page, '#IWTodayRegion');
  await shot(page, 'production-details');

  await opens('Daily Reports', () => page.click('#fwdButton:has-text("Save")'));
  assert.ok(page.dialogs.includes('Entry successfully saved'));

  await opens('Visitors', () => page.click('#VisitorsBtn'));
  await opens('Visitor', () => page.click('#fwdButton:has-text("New")'));
  await page.selectOption('#VisitorCB', { label: 'Chen, David' });
  await page.selectOption('#CategoryCB', { label: '9=Inspection' });
  await opens('Visitors', () => page.click('#SaveBtn'));
  assert.ok((await listed(page)).includes('Chen, David'));

  // The foreman, in a session of his own.
  await page.close();
  await ctx.context.clearCookies();
  const foreman = await ctx.newPage();
  await foreman.setViewportSize({ width: 360, height: 740 });
  const alerts = foreman.dialogs;
  const fopens = (title, action) => ctx.opens(foreman, title, action);
  await foreman.goto(ctx.baseUrl);
  await foreman.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
  const companies = await foreman.$$eval('#CompanyCB option', (options) => options.map((o) => o.textContent));
  if (companies.includes('Demo Construction')) await foreman.selectOption('#CompanyCB', { label: 'Demo Construction' });
  await foreman.fill('#UserIDEdit', 'foreman');
  await foreman.fill('#PasswordEdit', 'demo');
  await fopens('Main Menu', () => foreman.click('#LoginBtn'));
  await fopens('Field Report List', () => foreman.click('#HTMLContainer a:has-text("Field Reporting")'));
  await fopens('Daily Reports List', () => foreman.click('#HTMLContainer a:has-text("Daily Reports")'));
  await fopens('Daily Reports', () => foreman.click(`#HTMLContainer li.arrow > a[href*="'1040'"]`));
  await fopens('Prod Unit List', () => foreman.click('#ProductionUnitsBtn'));
  assert.deepEqual(await listed(foreman), ['Units 4E-4F wall framing']);

  await fopens('Production Unit', () => foreman.click('#fwdButton:has-text("New")'));
  await foreman.selectOption('#PhaseCB', { label: '12.5=Framing' });
  await ctx.waitFor(async () => (await foreman.textContent('#UnitsLbl')) === 'SF', 'the unit of measure');
  assert.equal(await foreman.inputValue('#TransDescriptionEdit'), '12.5=Framing');
  await foreman.fill('#TransDescriptionEdit', 'Units 4G-4H wall framing');
  await foreman.fill('#UnitsEdit', '1620');
  await shot(foreman, 'production-unit');
  await foreman.click('#SaveAndCloneBtn');
  await ctx.waitFor(() => alerts.includes('Saved'), 'the alert "Saved"');
  await foreman.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
  assert.equal(await foreman.title(), 'Production Unit');
  assert.equal(await foreman.inputValue('#TransDescriptionEdit'), 'Units 4G-4H wall framing');
  await foreman.fill('#TransDescriptionEdit', 'Blocking 4G-4H');
  await foreman.fill('#UnitsEdit', '240');
  await fopens('Prod Unit List', () => foreman.click('#SaveBtn'));
  assert.deepEqual(await listed(foreman),
    ['Units 4E-4F wall framing', 'Units 4G-4H wall framing', 'Blocking 4G-4H']);
  await shot(foreman, 'production-units');
}
