// On a phone: what a foreman meets past the usual path. A picture above the
// upload limit is refused before a byte is sent, with the server's own
// words; a body refused on its way (a proxy's 413) reads as too large; the
// upload page says what to tap; each row of the eight-row card names its
// cells; the weather's Skies is marked as required; the generated daily
// report's link comes into view.
import assert from 'node:assert/strict';
import path from 'node:path';

export default async function phoneDeployDetails(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  const shot = async (name) => {
    if (process.env.KS_SHOTS) await page.screenshot({ path: path.join(process.env.KS_SHOTS, `${name}.png`) });
  };
  const opens = (title, action) => ctx.opens(page, title, action);
  const visible = (selector) => page.isVisible(selector);

  await ctx.signIn(page);
  await opens('Field Report List', () => page.click('#HTMLContainer a:has-text("Field Reporting")'));
  await opens('Daily Reports List', () => page.click('#HTMLContainer a:has-text("Daily Reports")'));
  await opens('Daily Reports', () => page.click(`#HTMLContainer li.arrow > a[href*="'1006'"]`));
  await opens('Job Pics', () => page.click('#JobsitePicturesBtn'));
  await opens('Upload Pictures', () => page.click('#fwdButton:has-text("New")'));

  // A phone is told what to tap, not where to drop.
  assert.equal(await visible('#IWFileUploader1 .ks-upload-drop-text'), false);
  assert.equal(await visible('#IWFileUploader1 .ks-upload-tap-text'), true);
  assert.match(await page.textContent('#IWFileUploader1 .ks-upload-tap-text'), /^Tap the button below/);

  const uploads = [];
  page.on('request', (request) => { if (request.url().includes('/$/upload')) uploads.push(request.url()); });
  const big = Buffer.alloc(20 * 1024 * 1024 + 1, 0xff);
  await page.setInputFiles('#IWFileUploader1 input[type=file]', [{ name: 'big.jpg', mimeType: 'image/jpeg', buffer: big }]);
  await ctx.waitFor(() => page.dialogs.length === 1, 'the refusal of a picture above the limit');
  assert.equal(page.dialogs[0], 'big.jpg is too large, maximum file size is 20.0MB.');
  assert.deepEqual(uploads, []);
  assert.equal(await page.textContent('#IWFileUploader1 li.ks-upload-failed .ks-upload-state'), page.dialogs[0]);

  // A proxy in front that refuses the body for its size.
  await page.route('**/$/upload', (route) => route.fulfill({ status: 413, contentType: 'text/html', body: '<h1>413</h1>' }));
  await page.setInputFiles('#IWFileUploader1 input[type=file]',
    [{ name: 'small.jpg', mimeType: 'image/jpeg', buffer: Buffer.alloc(2048, 0xff) }]);
  await ctx.waitFor(() => page.dialogs.length === 2, 'the refusal on the way');
  assert.equal(page.dialogs[1], 'small.jpg is too large for the server to accept.');
  await page.unroute('**/$/upload');
  await shot('upload-too-large');

  // The eight-row card: each row's cells are named, row 8's too.
  await opens('Job Pics', () => page.click('#backButton'));
  await opens('Daily Reports', () => page.click('#backButton'));
  await opens('Time Cards', () => page.click('#TimeCardsBtn'));
  await opens('Time Card', () => page.click('#HTMLContainer a:has-text("Dist TC.")'));
  await page.locator('#IWHours8').scrollIntoViewIfNeeded();
  for (const [caption, text] of [['IWCap8sel', '#8'], ['IWCap8hours', 'Hr.'], ['IWCap8notes', 'Notes']]) {
    assert.equal(await visible(`#${caption}`), true, caption);
    assert.equal(await page.textContent(`#${caption}`), text);
  }
  const [cap, cell] = await Promise.all(['#IWCap8hours', '#IWHours8'].map((s) => page.locator(s).boundingBox()));
  assert.ok(cap.y + cap.height <= cell.y + 1 && cell.y - cap.y < 40, 'the caption stands right above its cell');
  await shot('time-card-row-captions');

  // Weather: Skies is marked as the required field it is.
  await opens('Time Cards', () => page.click('#backButton'));
  await opens('Daily Reports', () => page.click('#backButton'));
  await opens('Weather List', () => page.click('#WeatherBtn'));
  await opens('Weather', () => page.click('#fwdButton:has-text("New")'));
  const mark = await page.$eval('label[for="SkiesCB"]', (l) => getComputedStyle(l, '::after').content);
  assert.match(mark, /\*/);
  assert.equal(await page.getAttribute('#SkiesCB', 'aria-required'), 'true');
  assert.equal(await page.$eval('label[for="WindDirCB"]', (l) => getComputedStyle(l, '::after').content), 'none');
  await shot('weather-required');

  // The generated report's link is brought into view.
  await opens('Weather List', () => page.click('#backButton'));
  await opens('Daily Reports', () => page.click('#backButton'));
  await ctx.replaced(page, () => page.click('#GenerateDailyReportBtn'));
  await page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
  await ctx.waitFor(async () => {
    const box = await page.locator('#IWURL1').boundingBox();
    return box && box.y >= 0 && box.y + box.height <= 740;
  }, 'the report link in view');
  await shot('daily-report-link');
}
