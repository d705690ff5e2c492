// A foreman on his phone records the day on a daily report: the generator
// that ran (its number fills in the description), the rebar that went in and
// a weather reading. He corrects the generator's hours and deletes the
// reading again.
import assert from 'node:assert/strict';
import path from 'node:path';

export default async function equipmentMaterialsWeather(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 360, height: 740 });

  // Each step that opens another page reloads it; wait for the new title.
  const opens = (title, action) => ctx.opens(page, title, action);
  // The equipment page keeps an empty title: wait for its list as well.
  const opensEquipment = async (action) => {
    await opens('', action);
    await page.waitForSelector('#EquipmentNoCB');
  };
  const listed = () => page.$$eval('#HTMLContainer li.arrow > a', (links) => links.map((a) => a.textContent.trim()));
  const smallTexts = () => page.$$eval('#HTMLContainer li.arrow small', (smalls) => smalls.map((s) => s.textContent.trim()));
  const backToReport = () => opens('Daily Reports', () => page.click('#backButton'));

  await ctx.signIn(page);
  await opens('Field Report List', () => page.click('#HTMLContainer a:has-text("Field Reporting")'));
  await opens('Daily Reports List', () => page.click('#HTMLContainer a:has-text("Daily Reports")'));
  // Report 1003 of the demo data has no equipment, materials or weather yet.
  await opens('Daily Reports', () => page.click(`#HTMLContainer li.arrow > a[href*="'1003'"]`));

  // Equipment: the demo user is offered the job's equipment.
  await opens('Equipment List', () => page.click('#EquipmentBtn'));
  assert.deepEqual(await listed(), []);
  assert.match(await page.textContent('#HTMLContainer'), /Job: 2305, Work Date: /);
  await opensEquipment(() => page.click('#fwdButton:has-text("New")'));
  assert.equal(await page.textContent('#UnitsUsedLabel'), 'Hours Used');
  await page.selectOption('#EquipmentNoCB', { label: 'G5=Generator' });
  await ctx.waitFor(async () => (await page.inputValue('#EquipmentEdit')) === 'Generator', 'the description of G5');
  await page.selectOption('#CategoryCb', { label: '4=Electrical' });
  await page.fill('#UnitsUsedEdit', '6');
  await page.fill('#CostPerUnitEdit', '22.50');
  await page.selectOption('#UnitOfMeasureCB', { label: 'HR' });
  await opens('Equipment List', () => page.click('#SaveBtn'));
  assert.deepEqual(await listed(), ['Generator']);
  assert.deepEqual(await smallTexts(), ['6']);

  // He ran it longer than he first wrote.
  await opensEquipment(() => page.click('#HTMLContainer li.arrow > a'));
  assert.equal(await page.inputValue('#UnitsUsedEdit'), '6');
  assert.equal(await page.inputValue('#CostPerUnitEdit'), '22.5');
  await page.fill('#UnitsUsedEdit', '7.5');
  await opens('Equipment List', () => page.click('#SaveBtn'));
  assert.deepEqual(await smallTexts(), ['7.5']);
  await backToReport();

  // Materials.
  await opens('Material List', () => page.click('#MaterialsBtn'));
  assert.deepEqual(await listed(), []);
  await opens('Material', () => page.click('#fwdButton:has-text("New")'));
  await page.selectOption('#cbxCategory', { label: '1=Concrete' });
  await page.fill('#edtMaterial', 'Rebar #5, 20 ft');
  await page.fill('#UnitsEdit', '120');
  await page.fill('#CostPerUnitEdit', '14.25');
  await page.selectOption('#UnitOfMeasureCB', { label: 'EA' });
  await opens('Material List', () => page.click('#SaveBtn'));
  assert.deepEqual(await listed(), ['Rebar #5, 20 ft']);
  assert.deepEqual(await smallTexts(), ['Concrete']);
  await backToReport();

  // Weather: a new reading starts at the time of day.
  await opens('Weather List', () => page.click('#WeatherBtn'));
  assert.deepEqual(await listed(), []);
  await opens('Weather', () => page.click('#fwdButton:has-text("New")'));
  await page.selectOption('#SkiesCB', { label: 'Overcast' });
  await page.fill('#TempEdit', '54');
  await page.fill('#HumidityEdit', '80');
  await opens('Weather List', () => page.click('#SaveBtn'));
  assert.equal((await listed()).length, 1);
  assert.deepEqual(await smallTexts(), ['Overcast']);

  // The reading was meant for another report: he deletes it.
  await opens('Weather', () => page.click('#HTMLContainer li.arrow > a'));
  assert.equal(await page.inputValue('#TempEdit'), '54');
  await opens('Weather List', () => page.click('#fwdButton:has-text("Delete")'));
  assert.ok(page.dialogs.includes('Do you want to delete this record?'), 'the delete is confirmed');
  assert.deepEqual(await listed(), []);
  await backToReport();

  // What stays: the corrected equipment and the material.
  await opens('Equipment List', () => page.click('#EquipmentBtn'));
  assert.deepEqual(await smallTexts(), ['7.5']);
  assert.equal(page.dialogs.filter((d) => d !== 'Do you want to delete this record?').length, 0, 'no other alert');
}
