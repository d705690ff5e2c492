// A foreman's fields on a phone, on a slow line: the daily report's hours
// used, units and temperature bring the number keyboard and keep only a
// number (the temperature a leading minus too); on the weekly time card the
// day of the hours cell being typed into is in sight wherever its row
// stands, and the rows' job and phase can be read; a tap on a task of the
// production-unit details brings its Hours/Units/Update panel into view; the
// telephone and mail links of the directory records are big enough to tap.
import assert from 'node:assert/strict';
import path from 'node:path';

const VIEWPORT = { width: 360, height: 740 };
// The title bar stays at the top of the screen over what scrolls under it.
const BAR_HEIGHT = 56;

// Chooses the item shown as "key=description" or as the description alone.
async function choose(page, select, description) {
  const value = await page.$eval(select, (list, d) => {
    const option = [...list.options].find((o) => o.text === d || o.text.endsWith(`=${d}`));
    return option ? option.value : null;
  }, description);
  assert.ok(value !== null, `${select} offers ${description}`);
  await page.selectOption(select, value);
}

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

export default async function phoneFields(ctx) {
  const shots = process.env.KS_SCREENSHOTS;
  const shot = async (page, name, fullPage = false) => {
    if (shots) await page.screenshot({ path: path.join(shots, `fields-${name}.png`), fullPage });
  };
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await ctx.signIn(page);

  // A phone with a weak signal for the pages whose replies move what is in
  // view (with KS_SLOW_WALK set, for the whole walk).
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  const slowLine = (slow) => cdp.send('Network.emulateNetworkConditions', slow
    ? { offline: false, latency: 150, downloadThroughput: 200 * 1024, uploadThroughput: 96 * 1024 }
    : { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  const slowWalk = Boolean(process.env.KS_SLOW_WALK);
  await slowLine(slowWalk);
  const opens = (title, action) => ctx.opens(page, title, action);

  // ------------------------------------------------ the daily report's number fields
  await opens('Field Report List', () => page.tap('#HTMLContainer a:has-text("Field Reporting")'));
  await opens('Daily Reports List', () => page.tap('#HTMLContainer a:has-text("Daily Reports")'));
  await opens('Daily Reports', () => page.tap(`#HTMLContainer li.arrow > a[href*="'1003'"]`));
  const typed = async (field, text) => {
    await page.fill(field, '');
    await page.tap(field);
    await page.keyboard.type(text);
    return page.inputValue(field);
  };
  // Nothing is saved: each record page is left by its back link.
  const numberField = async (list, button, title, field, cases) => {
    await opens(list, () => page.tap(button));
    await opens(title, () => page.tap('#fwdButton:has-text("New")'));
    await page.waitForSelector(field);
    assert.equal(await page.getAttribute(field, 'inputmode'), 'decimal', `${field} brings the number keyboard`);
    for (const [text, expected] of cases) assert.equal(await typed(field, text), expected, `"${text}" typed into ${field}`);
    await fitsWidth(page, title || field);
    await shot(page, field.slice(1));
    await opens(list, () => page.tap('#backButton'));
    await opens('Daily Reports', () => page.tap('#backButton'));
  };
  // Hours used and units take no sign; the temperature one before the number.
  await numberField('Equipment List', '#EquipmentBtn', '', '#UnitsUsedEdit', [['12ab-1c2.3,4x', '1212.34'], ['-7.5', '7.5']]);
  await numberField('Material List', '#MaterialsBtn', 'Material', '#UnitsEdit', [['12ab-1c2.3,4x', '1212.34'], ['-120', '120']]);
  await numberField('Weather List', '#WeatherBtn', 'Weather', '#TempEdit',
    [['12ab-1c2.3,4x', '1212.34'], ['-12ab.3x', '-12.3'], ['-4-5', '-45']]);
  await opens('Daily Reports List', () => page.tap('#backButton'));
  await opens('Field Report List', () => page.tap('#backButton'));
  await opens('Main Menu', () => page.tap('#backButton'));

  // ------------------------------------------------ the weekly time card
  await slowLine(true);
  await opens('Weekly Time Card', () => page.tap('#HTMLContainer a:has-text("Weekly Time Card")'));
  await page.waitForSelector('#IWHours81');
  await fitsWidth(page, 'the weekly time card');
  // The longest job of the demo, in row 3.
  await choose(page, '#IWEquipment3', 'Riverside Medical Center Addition');
  await idle(page);
  await choose(page, '#IWPhase3', 'General Conditions');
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

  // Rows 3 to 8: scrolled to, an hours cell is typed into; its day stands
  // right above it, in sight, and is the day of its column's heading.
  const heading = await page.$$eval('.ks-wk-day', (days) => days.map((d) => d.textContent));
  for (const [row, day] of [[3, 4], [5, 2], [8, 7]]) {
    const cell = `#IWHours${row}${day}`;
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.locator(cell).scrollIntoViewIfNeeded();
    await page.tap(cell);
    await page.keyboard.type('8');
    assert.equal(await page.evaluate(() => document.activeElement.id), cell.slice(1));
    const label = `label[for="${cell.slice(1)}"]`;
    assert.equal(await page.textContent(label), heading[day - 1]);
    assert.ok(await inSight(page, label), `the day of ${cell} is in sight while it is typed into`);
    const [dayBox, cellBox] = await Promise.all([page.locator(label).boundingBox(), page.locator(cell).boundingBox()]);
    assert.ok(dayBox.y + dayBox.height <= cellBox.y && cellBox.y - (dayBox.y + dayBox.height) < 12,
      `the day stands right above ${cell}`);
    assert.ok(Math.abs(dayBox.x + dayBox.width / 2 - (cellBox.x + cellBox.width / 2)) < 2, `the day is over ${cell}`);
    // A tap on the day is one on its cell.
    await page.tap(label);
    assert.equal(await page.evaluate(() => document.activeElement.id), cell.slice(1));
    await shot(page, `weekly-row${row}`);
  }
  await fitsWidth(page, 'the weekly time card');
  await shot(page, 'weekly', true);
  // Left without saving: Back asks nothing and goes home.
  await opens('Main Menu', () => page.tap('#backButton'));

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

  // ------------------------------------------------ the directory records
  await slowLine(slowWalk);
  const records = [
    ['Customers', 'Customers', 'Riverside Medical Center', 'Customer'],
    ['Vendors', 'Vendor List', 'Allied Concrete Supply', 'Vendor'],
    ['Employees', 'Employees', 'Alvarez', 'Employee'],
  ];
  for (const [entry, list, name, title] of records) {
    await opens(list, () => page.tap(`#HTMLContainer a:has-text("${entry}")`));
    await opens(title, () => page.tap(`#HTMLContainer a:has-text("${name}")`));
    const heights = await page.$$eval('#HTMLContainer a[href^="tel:"], #HTMLContainer a[href^="mailto:"]',
      (links) => links.map((a) => [a.textContent, a.getBoundingClientRect().height]));
    assert.ok(heights.length >= 2, `the ${title} record has its links (${heights.length})`);
    for (const [text, height] of heights) assert.ok(height >= 40, `${text} is ${height} px high`);
    await fitsWidth(page, `the ${title} record`);
    await shot(page, title.toLowerCase(), true);
    await opens(list, () => page.tap('#backButton'));
    await opens('Main Menu', () => page.tap('#backButton'));
  }
  await cdp.detach();
  assert.deepEqual(page.dialogs, []);
}
