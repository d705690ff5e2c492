// A foreman's record fields on a phone: the daily report's hours used,
// units and temperature bring the number keyboard and keep only a number
// with a leading minus, which the "±" beside each of them types where the
// keyboard has no minus key (negative numbers are stored as such), and the
// telephone and mail links of the directory records are big enough to tap. With KS_SLOW_WALK set, the
// walk goes over a slow line; with KS_SCREENSHOTS, it leaves its screenshots
// there.
import assert from 'node:assert/strict';
import path from 'node:path';

const VIEWPORT = { width: 360, height: 740 };

async function fitsWidth(page, what) {
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= VIEWPORT.width, `${what} does not scroll sideways (${width} px)`);
}

export default async function phoneRecordFields(ctx) {
  const shots = process.env.KS_SCREENSHOTS;
  const shot = async (page, name, fullPage = false) => {
    if (shots) await page.screenshot({ path: path.join(shots, `fields-${name}.png`), fullPage });
  };
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await ctx.signIn(page);
  if (process.env.KS_SLOW_WALK) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions',
      { offline: false, latency: 150, downloadThroughput: 200 * 1024, uploadThroughput: 96 * 1024 });
  }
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
  // Nothing is saved: each record page is left by its back link, whose
  // question is answered with Discard.
  const numberField = async (list, button, title, field, cases) => {
    await opens(list, () => page.tap(button));
    await opens(title, () => page.tap('#fwdButton:has-text("New")'));
    await page.waitForSelector(field);
    assert.equal(await page.getAttribute(field, 'inputmode'), 'decimal', `${field} brings the number keyboard`);
    for (const [text, expected] of cases) assert.equal(await typed(field, text), expected, `"${text}" typed into ${field}`);
    await fitsWidth(page, title || field);
    await shot(page, field.slice(1));
    await page.tap('#backButton');
    await page.waitForSelector('#ksAsk[open]');
    await opens(list, () => page.tap('#ksAskDiscard'));
    await opens('Daily Reports', () => page.tap('#backButton'));
  };
  // Hours used, units and the temperature take a sign before the number.
  await numberField('Equipment List', '#EquipmentBtn', '', '#UnitsUsedEdit', [['12ab-1c2.3,4x', '1212.34'], ['-7.5', '-7.5']]);
  await numberField('Material List', '#MaterialsBtn', 'Material', '#UnitsEdit', [['12ab-1c2.3,4x', '1212.34'], ['-120', '-120']]);
  await numberField('Weather List', '#WeatherBtn', 'Weather', '#TempEdit',
    [['12ab-1c2.3,4x', '1212.34'], ['-12ab.3x', '-12.3'], ['-4-5', '-45']]);

  // ------------------------------------------------ the sign of a number, by its "±"
  // A keyboard without a minus key: the number is typed, then its "±"
  // tapped, the field keeping the focus (and so the keyboard). Each record
  // is stored, shown again as stored, and deleted, leaving the report as it
  // was.
  const signed = async (field, digits) => {
    const sign = `${field} + button.ks-sign`;
    assert.equal(await page.getAttribute(sign, 'aria-label'), 'Change sign');
    const box = await page.$eval(sign, (b) => b.getBoundingClientRect().toJSON());
    assert.ok(box.width >= 44 && box.height >= 44, `the sign of ${field} is a 44 px target (${box.width}x${box.height})`);
    await page.fill(field, '');
    await page.tap(field);
    await page.keyboard.type(digits);
    await page.tap(sign);
    assert.equal(await page.inputValue(field), `-${digits}`, `${field} turned negative`);
    assert.equal(await page.evaluate(() => document.activeElement.id), field.slice(1), `${field} keeps the focus`);
    await page.tap(sign);
    assert.equal(await page.inputValue(field), digits, `${field} turned positive again`);
    await page.tap(sign);
  };
  const deleted = (list) => opens(list, () => page.tap('#fwdButton:has-text("Delete")'));

  const readings = () => page.$$eval('#HTMLContainer li.arrow > a', (links) => links.map((a) => a.getAttribute('href')));
  await opens('Weather List', () => page.tap('#WeatherBtn'));
  const before = await readings();
  await opens('Weather', () => page.tap('#fwdButton:has-text("New")'));
  await ctx.choose(page, '#SkiesCB', 'Overcast');
  await signed('#TempEdit', '5');
  await shot(page, 'temperature-signed');
  await opens('Weather List', () => page.tap('#SaveBtn'));
  const added = (await readings()).filter((href) => !before.includes(href));
  assert.equal(added.length, 1, 'the reading is listed');
  await opens('Weather', () => page.tap(`#HTMLContainer li.arrow > a[href="${added[0]}"]`));
  assert.equal(await page.inputValue('#TempEdit'), '-5', 'the temperature is stored below zero');
  await deleted('Weather List');
  await opens('Daily Reports', () => page.tap('#backButton'));

  await opens('Material List', () => page.tap('#MaterialsBtn'));
  await opens('Material', () => page.tap('#fwdButton:has-text("New")'));
  await ctx.choose(page, '#cbxCategory', 'Concrete');
  await page.fill('#edtMaterial', 'Rebar returned to the yard');
  await signed('#UnitsEdit', '12');
  await page.fill('#CostPerUnitEdit', '14.25');
  assert.equal(await page.$('#CostPerUnitEdit + button.ks-sign'), null, 'a cost takes no sign');
  await ctx.choose(page, '#UnitOfMeasureCB', 'EA');
  await shot(page, 'units-signed');
  await opens('Material List', () => page.tap('#SaveBtn'));
  await opens('Material', () => page.tap('#HTMLContainer li.arrow > a:has-text("Rebar returned to the yard")'));
  assert.equal(await page.inputValue('#UnitsEdit'), '-12', 'the units are stored negative');
  await deleted('Material List');
  assert.equal(await page.$('#HTMLContainer a:has-text("Rebar returned to the yard")'), null, 'the material is deleted');
  await opens('Daily Reports', () => page.tap('#backButton'));
  await opens('Daily Reports List', () => page.tap('#backButton'));
  await opens('Field Report List', () => page.tap('#backButton'));
  await opens('Main Menu', () => page.tap('#backButton'));

  // ------------------------------------------------ the directory records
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
    for (const [text, height] of heights) assert.ok(height >= 44, `${text} is ${height} px high`);
    await fitsWidth(page, `the ${title} record`);
    await shot(page, title.toLowerCase(), true);
    await opens(list, () => page.tap('#backButton'));
    await opens('Main Menu', () => page.tap('#backButton'));
  }
  // No alert: only the questions of the two deletes.
  assert.deepEqual(page.dialogs, Array(2).fill('Do you want to delete this record?'));
}
