// The platform's controls in a phone-sized browser, against the fixture
// application: a typed entry picks the whole item of its list.
import assert from 'node:assert/strict';
import path from 'node:path';

export default async function platform(ctx) {
  const host = await ctx.startHost({ library: path.join(ctx.binDir, 'fixture_app', 'libks_fixture_app.so') });
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 360, height: 740 });
  await page.goto(`${host.baseUrl}$/`);
  await page.waitForFunction(() => typeof window.navigateFunc === 'function');
  await page.click('#platformLink');
  await page.waitForSelector('#IWEmployeeEdit');
  await page.waitForFunction(() => typeof window.FillAutoCompleteOptions === 'function');

  // Typing part of a description offers the whole items that hold it; a tap
  // takes the whole item, which the page then finds in its list.
  await page.click('#IWEmployeeEdit');
  await page.keyboard.type('JANE');
  await page.waitForSelector('#IWEmployeeEdit_suggest li');
  assert.deepEqual(await page.$$eval('#IWEmployeeEdit_suggest li', (items) => items.map((li) => li.textContent)),
    ['102=Doe, Jane', '103=Doe, Jane Ann']);
  await page.click('#IWEmployeeEdit_suggest li >> text="103=Doe, Jane Ann"');
  assert.equal(await page.inputValue('#IWEmployeeEdit'), '103=Doe, Jane Ann');
  await page.waitForFunction(() => document.getElementById('Typed').textContent === 'picked 103=Doe, Jane Ann');
  assert.equal(await page.$('#IWEmployeeEdit_suggest'), null, 'the suggestions close');

  // A whole item typed in other letter case, with a no-break space, becomes
  // the item's own text.
  await page.fill('#IWEmployeeEdit', '102=doe,\u00a0JANE');
  await page.keyboard.press('Tab');
  await page.waitForFunction(() => document.getElementById('Typed').textContent === 'picked 102=Doe, Jane');
  assert.equal(await page.inputValue('#IWEmployeeEdit'), '102=Doe, Jane');
}
