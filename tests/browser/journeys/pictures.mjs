// A foreman on his phone adds two photos of the day to a daily report with
// one comment, sees their thumbnails, and pages through them.
import assert from 'node:assert/strict';
import path from 'node:path';

export default async function pictures(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 360, height: 740 });

  const opens = (title, action) => ctx.opens(page, title, action);
  const shot = async (name) => {
    if (process.env.KS_SHOTS) await page.screenshot({ path: path.join(process.env.KS_SHOTS, `${name}.png`), fullPage: true });
  };
  // The pictures as a phone would send them, drawn by the browser itself.
  const drawn = (type, width, height, colour) => page.evaluate(([type, width, height, colour]) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const g = canvas.getContext('2d');
    g.fillStyle = colour;
    g.fillRect(0, 0, width, height);
    g.fillStyle = '#f4f4f4';
    g.fillRect(width / 4, height / 3, width / 2, height / 3);
    return canvas.toDataURL(type).split(',')[1];
  }, [type, width, height, colour]);

  await ctx.signIn(page);
  await opens('Field Report List', () => page.click('#HTMLContainer a:has-text("Field Reporting")'));
  await opens('Daily Reports List', () => page.click('#HTMLContainer a:has-text("Daily Reports")'));
  await opens('Daily Reports', () => page.click(`#HTMLContainer li.arrow > a[href*="'1006'"]`));
  await opens('Job Pics', () => page.click('#JobsitePicturesBtn'));
  const before = await page.$$eval('#HTMLContainer img.ico', (images) => images.length);

  await opens('Upload Pictures', () => page.click('#fwdButton:has-text("New")'));
  await page.fill('#edtComment', 'East deck rebar before the pour');
  await page.setInputFiles('#IWFileUploader1 input[type=file]', [
    { name: 'deck.png', mimeType: 'image/png', buffer: Buffer.from(await drawn('image/png', 640, 480, '#7a5c3c'), 'base64') },
    { name: 'IMG_0412.jpg', mimeType: 'image/jpeg', buffer: Buffer.from(await drawn('image/jpeg', 480, 640, '#2f5d8a'), 'base64') },
  ]);
  await ctx.waitFor(async () => (await page.$$('#IWFileUploader1 li.ks-upload-stored')).length === 2, 'both files stored');
  await shot('picture-upload');

  await opens('Job Pics', () => page.click('#fwdButton:has-text("Save")'));
  const thumbnails = page.locator('#HTMLContainer img.ico');
  await ctx.waitFor(async () => (await thumbnails.count()) === before + 2, 'two more thumbnails');
  await ctx.waitFor(() => thumbnails.evaluateAll((images) => images.every((i) => i.complete && i.naturalWidth > 0)),
    'the thumbnails load');
  const sizes = await thumbnails.evaluateAll((images) => images.slice(-2).map((i) => [i.naturalWidth, i.naturalHeight]));
  assert.deepEqual(sizes, [[100, 75], [75, 100]]);
  assert.match(await page.textContent('#HTMLContainer'), /East deck rebar befo\.\.\./);
  // Pictures are named by their own names: no folder of the server reaches the browser.
  const listed = await page.content();
  assert.ok(!listed.includes('document_store') && !listed.includes(ctx.binDir), 'no server path in the list');
  await shot('picture-list');

  await opens('View Pictures', () => page.click(`#HTMLContainer li:nth-last-of-type(2) > a`));
  // A read while the next page loads finds nothing yet.
  const shown = () => page.$eval('#IWImage1', (i) => (i.complete ? [i.naturalWidth, i.naturalHeight] : []))
    .catch(() => []);
  await ctx.waitFor(async () => (await shown()).length === 2, 'the picture loads');
  assert.deepEqual(await shown(), [300, 225]);
  assert.equal(await page.isDisabled('#NextBtn'), false);
  await shot('picture-view');
  await page.click('#NextBtn');
  await ctx.waitFor(async () => JSON.stringify(await shown()) === '[225,300]', 'the next picture');
  await page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
  assert.equal(await page.isDisabled('#NextBtn'), true);

  await opens('Job Pics', () => page.click('#backButton'));
  assert.equal(await thumbnails.count(), before + 2);
  assert.deepEqual(page.dialogs, []);

  // 35 bytes that declare a 10000 x 10000 picture are refused at once, by the file's own name.
  await opens('Upload Pictures', () => page.click('#fwdButton:has-text("New")'));
  await page.setInputFiles('#IWFileUploader1 input[type=file]', [
    { name: 'bomb.gif', mimeType: 'image/gif', buffer: Buffer.from('R0lGODlhECcQJ4AAAAAAAP///ywAAAAAAQABAAACAkQBADs=', 'base64') },
  ]);
  await ctx.waitFor(async () => (await page.$$('#IWFileUploader1 li.ks-upload-stored')).length === 1, 'the file stored');
  await page.click('#fwdButton:has-text("Save")');
  await ctx.waitFor(() => page.dialogs.length === 1, 'the alert');
  assert.equal(page.dialogs[0],
    'bomb.gif was not saved: The GIF picture is too large (10000 x 10000 pixels); pictures of up to 50 megapixels are accepted.');
  assert.equal(await page.title(), 'Upload Pictures');
  await shot('picture-refused');
}
