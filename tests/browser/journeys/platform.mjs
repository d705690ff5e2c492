// The platform's controls in a phone-sized browser, against the fixture
// application: a typed entry picks the whole item of its list, a date picker
// cannot be emptied, typing never shows the loading indicator, a phone photo
// comes out upright and a wide grid scrolls inside itself.
import assert from 'node:assert/strict';
import path from 'node:path';

// A JPEG with an EXIF APP1 segment that records the orientation.
function withOrientation(jpeg, orientation) {
  const tiff = Buffer.from([0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0,
    0, 0, 0, 0]);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const header = Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 0xff]);
  return Buffer.concat([jpeg.subarray(0, 2), header, body, jpeg.subarray(2)]);
}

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

  // A date picker cannot be emptied: clearing it brings the date back and
  // the page keeps it.
  assert.equal(await page.inputValue('#StopDate'), '2024-03-15');
  await page.click('#StopDate');
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
  }
  await page.locator('#StopDate').evaluate((el) => el.blur());
  assert.equal(await page.inputValue('#StopDate'), '2024-03-15');
  await page.fill('#StopDate', '2024-04-02');
  await page.waitForFunction(() => document.getElementById('DateShown').textContent === 'date 2024-04-02');
  await page.locator('#StopDate').evaluate((el) => {
    el.value = '';
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
  assert.equal(await page.inputValue('#StopDate'), '2024-04-02');

  // Typing sends key-up events without the loading indicator and without
  // taking a key away; the last text wins.
  await page.evaluate(() => {
    window.ksBusySeen = false;
    new MutationObserver(() => {
      if (document.documentElement.classList.contains('ks-busy')) window.ksBusySeen = true;
    }).observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
  });
  await page.click('#KeyEdit');
  await page.keyboard.type('quick brown fox', { delay: 40 });
  assert.equal(await page.inputValue('#KeyEdit'), 'quick brown fox');
  await page.waitForFunction(() => document.getElementById('Echo').textContent === 'echo quick brown fox');
  assert.equal(await page.evaluate(() => window.ksBusySeen), false, 'no loading indicator while typing');

  // A phone photo taken upright (stored sideways, EXIF orientation 6) shows
  // upright: the stored left half, red, is on top.
  const stored = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 64;
    canvas.height = 32;
    const g = canvas.getContext('2d');
    g.fillStyle = '#ff0000';
    g.fillRect(0, 0, 32, 32);
    g.fillStyle = '#0000ff';
    g.fillRect(32, 0, 32, 32);
    return canvas.toDataURL('image/jpeg', 0.95).split(',')[1];
  });
  const photo = withOrientation(Buffer.from(stored, 'base64'), 6);
  await page.setInputFiles('#PhotoUpload input[type=file]', { name: 'phone.jpg', mimeType: 'image/jpeg', buffer: photo });
  await page.waitForFunction(() => {
    const img = document.getElementById('Photo');
    return img && img.complete && img.naturalWidth > 0;
  });
  const shown = await page.evaluate(() => {
    const img = document.getElementById('Photo');
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    const top = g.getImageData(16, 8, 1, 1).data;
    const bottom = g.getImageData(16, 56, 1, 1).data;
    return { width: img.naturalWidth, height: img.naturalHeight, top: Array.from(top), bottom: Array.from(bottom) };
  });
  assert.deepEqual([shown.width, shown.height], [32, 64]);
  assert.ok(shown.top[0] > 200 && shown.top[2] < 60, `red on top: ${shown.top}`);
  assert.ok(shown.bottom[2] > 200 && shown.bottom[0] < 60, `blue below: ${shown.bottom}`);

  // A wide grid scrolls sideways inside itself; the page does not.
  const widths = await page.evaluate(() => {
    const scroll = document.querySelector('#Grid .ks-grid-scroll');
    return { inner: scroll.scrollWidth, box: scroll.clientWidth, page: document.documentElement.scrollWidth };
  });
  assert.ok(widths.inner > widths.box, `the grid is wider than its box: ${JSON.stringify(widths)}`);
  assert.ok(widths.page <= 360, `the page keeps the phone's width: ${JSON.stringify(widths)}`);
}
