// On a phone: a foreman moves the weekly time card's period to the week
// around New Year, one picker at a time as the phone's lists send them.
// The period runs into the next year, the end picker shows that year, a
// later change of the end picker works, and the day labels above the cells
// and the open cells follow the pickers.
import assert from 'node:assert/strict';
import path from 'node:path';

export default async function weeklyYearEnd(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 360, height: 740 });
  const settled = () => page.waitForFunction(() => !document.documentElement.classList.contains('ks-busy'));
  // One list changed as a person does it: its reply applied before the next.
  // A list that shows the item already raises no change.
  const pick = async (select, text) => {
    const current = await page.$eval(select, (list) => (list.selectedIndex < 0 ? '' : list.options[list.selectedIndex].text));
    if (current === text) return;
    await Promise.all([
      page.waitForResponse((r) => r.url().includes('/$/event')),
      page.selectOption(select, { label: text }),
    ]);
    await settled();
  };
  const shown = (prefix, yearList) => page.evaluate(([p, y]) => {
    const text = (id) => {
      const list = document.getElementById(id);
      return list.selectedIndex < 0 ? '' : list.options[list.selectedIndex].text;
    };
    return `${text(`${p}MonthCB`)} ${text(`${p}DayCB`)} ${text(y)}`;
  }, [prefix, yearList]);
  const labels = () => page.evaluate(() => [1, 2, 3, 4, 5, 6, 7]
    .map((d) => document.getElementById(`IWdd${d}`).textContent).join(' '));
  const open = () => page.evaluate(() => [1, 2, 3, 4, 5, 6, 7]
    .map((d) => (document.getElementById(`IWHours1${d}`).disabled ? '.' : 'x')).join(''));

  await ctx.signIn(page);
  await ctx.opens(page, 'Weekly Time Card', () => page.click('#HTMLContainer a:has-text("Weekly Time Card")'));
  await page.waitForSelector('#IWHours11');

  const year = new Date().getFullYear();
  // Back a year, to December 27, then the year of today: the end follows
  // six days later, into next year.
  await pick('#SYearCB', String(year - 1));
  await pick('#SMonthCB', 'Dec');
  await pick('#SDayCB', '27');
  await pick('#SYearCB', String(year));
  assert.equal(await shown('S', 'SYearCB'), `Dec 27 ${year}`);
  assert.equal(await shown('E', 'EyearCB'), `Jan 2 ${year + 1}`);
  // Each day's column under its weekday, from Sunday.
  const days = [];
  for (let step = 0; step <= 6; step += 1) days.push(new Date(year, 11, 27 + step));
  const expected = new Array(7);
  for (const day of days) expected[day.getDay()] = `${day.getMonth() + 1}/${day.getDate()}`;
  assert.equal(await labels(), expected.join(' '));
  assert.equal(await open(), 'xxxxxxx');

  // A later change of the end picker: one day shorter.
  await pick('#EDayCB', '1');
  assert.equal(await shown('E', 'EyearCB'), `Jan 1 ${year + 1}`);
  const closed = new Date(year + 1, 0, 2).getDay();
  assert.equal(await open(), [0, 1, 2, 3, 4, 5, 6].map((d) => (d === closed ? '.' : 'x')).join(''));
  assert.equal(await labels(), expected.join(' '));

  // Hours typed on New Year's Day count in that day's total.
  const newYear = new Date(year + 1, 0, 1).getDay() + 1;
  await page.fill(`#IWHours1${newYear}`, '6');
  await Promise.all([page.waitForResponse((r) => r.url().includes('/$/event')), page.press(`#IWHours1${newYear}`, 'Tab')]);
  await settled();
  assert.equal(await page.textContent(`#thl${newYear}`), '6.00');
  if (process.env.KS_SHOTS) {
    await page.screenshot({ path: path.join(process.env.KS_SHOTS, 'weekly-year-end.png'), fullPage: true });
  }
  assert.deepEqual(page.dialogs, []);
}
