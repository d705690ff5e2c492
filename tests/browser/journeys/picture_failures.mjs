// On a phone: a foreman uploads a photo and a file that is no picture to a
// daily report. The save names the file that failed and the one that was
// saved, and the uploader's list marks each row; the card's own Save, which
// stays on the page, shows what the page has saved.
import assert from 'node:assert/strict';
import path from 'node:path';

export default async function pictureFailures(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 360, height: 740 });
  const shot = async (name) => {
    if (process.env.KS_SHOTS) await page.screenshot({ path: path.join(process.env.KS_SHOTS, `${name}.png`), fullPage: true });
  };
  const drawn = (type, colour) => page.evaluate(([type, colour]) => {
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 240;
    const g = canvas.getContext('2d');
    g.fillStyle = colour;
    g.fillRect(0, 0, 320, 240);
    return canvas.toDataURL(type).split(',')[1];
  }, [type, colour]);
  const rows = () => page.$$eval('#IWFileUploader1 .ks-upload-list > li', (items) => items.map((li) =>
    `${li.querySelector('.ks-upload-name').textContent}:${li.className}:${li.querySelector('.ks-upload-state').textContent}`));

  await ctx.signIn(page);
  await ctx.opens(page, 'Field Report List', () => page.click('#HTMLContainer a:has-text("Field Reporting")'));
  await ctx.opens(page, 'Daily Reports List', () => page.click('#HTMLContainer a:has-text("Daily Reports")'));
  await ctx.opens(page, 'Daily Reports', () => page.click(`#HTMLContainer li.arrow > a[href*="'1006'"]`));
  await ctx.opens(page, 'Job Pics', () => page.click('#JobsitePicturesBtn'));
  const before = await page.$$eval('#HTMLContainer img.ico', (images) => images.length);
  await ctx.opens(page, 'Upload Pictures', () => page.click('#fwdButton:has-text("New")'));

  await page.setInputFiles('#IWFileUploader1 input[type=file]', [
    { name: 'deck.png', mimeType: 'image/png', buffer: Buffer.from(await drawn('image/png', '#7a5c3c'), 'base64') },
    { name: 'notes.jpg', mimeType: 'image/jpeg', buffer: Buffer.from('hello, this is a text file') },
  ]);
  await ctx.waitFor(async () => (await page.$$('#IWFileUploader1 li.ks-upload-stored')).length === 2, 'both files stored');

  // The title bar's Save stays on the page when a picture fails.
  await page.click('#fwdButton:has-text("Save")');
  await ctx.waitFor(() => page.dialogs.length === 1, 'the save\'s message');
  assert.match(page.dialogs[0], /^notes\.jpg was not saved: Cannot read JPEG picture: Not a JPEG file/);
  assert.match(page.dialogs[0], /\nThe other picture was saved: deck\.png$/);
  assert.doesNotMatch(page.dialogs[0], /user_images|\/[0-9]+\.jpg/);
  await page.waitForFunction(() => !document.documentElement.classList.contains('ks-busy'));
  assert.equal(await page.title(), 'Upload Pictures');
  assert.deepEqual(await rows(), ['deck.png:ks-upload-stored:Saved', 'notes.jpg:ks-upload-failed:Not saved']);
  assert.equal(await page.textContent('#IWSavedLabel'), 'Picture saved: deck.png');
  await shot('picture-failures');

  // The card's Save loads the page again: the list is new, the label tells.
  await page.setInputFiles('#IWFileUploader1 input[type=file]', [
    { name: 'later.jpg', mimeType: 'image/jpeg', buffer: Buffer.from(await drawn('image/jpeg', '#2f5d8a'), 'base64') },
  ]);
  await ctx.waitFor(async () => (await page.$$('#IWFileUploader1 li.ks-upload-stored')).length === 2, 'the third file stored');
  await page.click('#IWButton2');
  await ctx.waitFor(() => page.$eval('#IWSavedLabel', (l) => l.textContent === 'Pictures saved: deck.png, later.jpg')
    .catch(() => false), 'the saved pictures after the page loads again');
  await page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
  assert.equal(await page.$$eval('#IWFileUploader1 .ks-upload-list > li', (items) => items.length), 0);
  assert.equal(page.dialogs.length, 1);
  await shot('picture-card-save');

  await ctx.opens(page, 'Job Pics', () => page.click('#backButton'));
  await ctx.waitFor(async () => (await page.$$('#HTMLContainer img.ico')).length === before + 2, 'two more thumbnails');
}
