// A foreman's week and tasks on a phone with a weak signal: on the weekly
// time card the day of the hours cell being typed into is in sight wherever
// its row stands, and the rows' job and phase can be read; a tap on a task of
// the production-unit details brings its Hours/Units/Update panel into view.
// With KS_SCREENSHOTS set, it leaves its screenshots there.
import assert from 'node:assert/strict';
import path from 'node:path';

const VIEWPORT = { width: 360, height: 740 };
// The title bar stays at the top of the screen over what scrolls under it.
const BAR_HEIGHT = 56;

const idle = (page) => page.waitForFunction(() => !document.documentElement.classList.contains('ks-busy'));

// Whether the element is on screen, below the title bar and not covered.
function inSight(page, selector) {
  return page.$eval(selector, (el, bar) => {
    const box = el.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    const top = document.elementFromPoint(x, y);
    return box.top >= bar && box.bottom <= window.innerHeight && box.left >= 0 && box.right <= window.innerWidth &&
      (top === el || el.contains(top));
  }, BAR_HEIGHT);
}

async function fitsWidth(page, what) {
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= VIEWPORT.width, `${what} does not scroll sideways (${width} px)`);
}

export default async function phoneWeekTasks(ctx) {
  const shots = process.env.KS_SCREENSHOTS;
  const shot = async (page, name, fullPage = false) => {
    if (shots) await page.screenshot({ path: path.join(shots, `week-${name}.png`), fullPage });
  };
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await ctx.signIn(page);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions',
    { offline: false, latency: 150, downloadThroughput: 200 * 1024, uploadThroughput: 96 * 1024 });
  const opens = (title, action) => ctx.opens(page, title, action);

  // ------------------------------------------------ the weekly time card
  await opens('Weekly Time Card', () => page.tap('#HTMLContainer a:has-text("Weekly Time Card")'));
  await page.waitForSelector('#IWHours81');
  await fitsWidth(page, 'the weekly time card');
  // The longest job of the demo, in row 3.
  await ctx.choose(page, '#IWEquipment3', 'Riverside Medical Center Addition');
  await idle(page);
  await ctx.choose(page, '#IWPhase3', 'General Conditions');
  // A job's and a phase's name shows at least 24 of its characters, not
  // cut after a few.
  for (const select of ['#IWEquipment3', '#IWPhase3']) {
    const room = await page.$eval(select, (list) => {
      const style = getComputedStyle(list);
      const text = list.options[list.selectedIndex].text;
      const g = document.createElement('canvas').getContext('2d');
      g.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const space = list.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return { space, needed: g.measureText(text.slice(0, 24)).width, text };
    });
    assert.ok(room.space >= room.needed, `${select} shows "${room.text.slice(0, 24)}" (${room.space} px for ${room.needed})`);
  }

  // Scrolled until an hours cell of row 3 or below stands right under the
  // title bar or at the foot of the screen, the cell is typed into: its day
  // stands right above it and is the day of its column's heading, and the
  // day and the row's job and phase are in sight with it.
  const heading = await page.$$eval('.ks-wk-day', (days) => days.map((d) => d.textContent));
  for (const [row, day, where] of [[3, 4, 'top'], [5, 2, 'top'], [6, 1, 'foot'], [8, 7, 'foot']]) {
    const cell = `#IWHours${row}${day}`;
    await page.$eval(cell, (el, [bar, foot]) => {
      const box = el.getBoundingClientRect();
      window.scrollBy(0, foot ? box.bottom - window.innerHeight + 2 : box.top - bar - 2);
    }, [BAR_HEIGHT, where === 'foot']);
    await page.tap(cell);
    await page.keyboard.type('8');
    assert.equal(await page.evaluate(() => document.activeElement.id), cell.slice(1));
    const label = `label[for="${cell.slice(1)}"]`;
    assert.equal(await page.textContent(label), heading[day - 1]);
    for (const part of [label, cell, `#IWEquipment${row}`, `#IWPhase${row}`])
      assert.ok(await inSight(page, part), `${part} is in sight while ${cell} at the ${where} is typed into`);
    const [dayBox, cellBox] = await Promise.all([page.locator(label).boundingBox(), page.locator(cell).boundingBox()]);
    assert.ok(dayBox.y + dayBox.height <= cellBox.y && cellBox.y - (dayBox.y + dayBox.height) < 12,
      `the day stands right above ${cell}`);
    assert.ok(Math.abs(dayBox.x + dayBox.width / 2 - (cellBox.x + cellBox.width / 2)) < 2, `the day is over ${cell}`);
    await shot(page, `weekly-row${row}`);
  }
  await page.evaluate(() => { document.activeElement.blur(); window.scrollTo(0, 0); });
  await fitsWidth(page, 'the weekly time card');
  await shot(page, 'weekly', true);
  // Left without saving: Back asks first, and Discard goes home.
  await page.tap('#backButton');
  await page.waitForSelector('#ksAsk[open]');
  await opens('Main Menu', () => page.tap('#ksAskDiscard'));

  // ------------------------------------------------ the production-unit details
  await opens('Field Report List', () => page.tap('#HTMLContainer a:has-text("Field Reporting")'));
  await opens('Daily Reports List', () => page.tap('#HTMLContainer a:has-text("Daily Reports")'));
  await opens('Daily Reports', () => page.tap(`#HTMLContainer li.arrow > a[href*="'1001'"]`));
  await opens('Prod Unit List', () => page.tap('#ProductionUnitsBtn'));
  await page.selectOption('#cbxPhase', { label: '100=General Conditions' });
  await page.waitForSelector('#IWBidItemRegion', { state: 'visible' });
  await page.tap('#IWDBGrid1 a:text-is("20")');
  await page.waitForSelector('#IWTaskRegion', { state: 'visible' });
  await page.tap(`#IWDBGrid2 a[href*="'1003T'"]`);
  await page.waitForSelector('#IWChangeRegion', { state: 'visible' });
  await idle(page);
  for (const part of ['#edtHours', '#edtUnits', '#IWUpdate'])
    assert.ok(await inSight(page, part), `${part} is in view after the tap on the task`);
  await fitsWidth(page, 'the production-unit details');
  await shot(page, 'production-task');
  await opens('Daily Reports', () => page.tap('#backButton'));
  await opens('Daily Reports List', () => page.tap('#backButton'));
  await opens('Field Report List', () => page.tap('#backButton'));
  await opens('Main Menu', () => page.tap('#backButton'));

  await cdp.detach();
  assert.deepEqual(page.dialogs, []);
}
