// The grid foreman's multi-phase time card of demo report 1081, for the
// journeys that work in its entries.
export const idle = (page) =>
  page.waitForFunction(() => !document.documentElement.classList.contains('ks-busy'));

// Signs in as "grid", opens report 1081's multi-phase card and creates the
// entries of the Grid Crew over phases 12.5 and 100 (four rows, two
// columns), each blank; resolves once the page is idle.
export async function multiPhaseEntries(ctx, page) {
  await ctx.signIn(page, 'grid');
  await ctx.opens(page, 'Field Report List', () => page.tap('#HTMLContainer a:has-text("Field Reporting")'));
  await ctx.opens(page, 'Daily Reports List', () => page.tap('#HTMLContainer a:has-text("Daily Reports")'));
  await ctx.opens(page, 'Daily Reports', () => page.tap('#HTMLContainer a[href*="1081"]'));
  await ctx.opens(page, 'Multi-Phase Time Card', () => page.tap('#TimeCardsBtn'));
  await page.tap('#IWReportType input');
  await idle(page);
  await page.fill('#IWEmployeeEdit', '5=Grid Crew');
  await page.fill('#IWStartTime', '7 : 00 AM');
  await page.fill('#IWEndTime', '3 : 30 PM');
  await page.fill('#IWLunchStartTime', '12 : 00 PM');
  await page.fill('#IWLunchEndTime', '12 : 30 PM');
  const phases = await page.$$eval('#IWPhaseList option', (options) =>
    options.filter((o) => /^(12\.5|100)=/.test(o.text)).map((o) => o.value));
  await page.selectOption('#IWPhaseList', phases);
  await page.tap('#IWCreateEntryImage');
  await page.waitForSelector('#region3');
  await idle(page);
}
