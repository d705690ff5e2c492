// The web-forms layer in a real browser, against the fixture application:
// a button's post, an asynchronous update, alerts, and a page change with an
// alert that shows on the new page and a way back.
import assert from 'node:assert/strict';
import path from 'node:path';

export default async function webforms(ctx) {
  const host = await ctx.startHost({ library: path.join(ctx.binDir, 'fixture_app', 'libks_fixture_app.so') });
  const page = await ctx.newPage();
  await page.goto(`${host.baseUrl}$/`);
  await page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
  assert.equal(await page.title(), 'Journey');
  assert.equal(await page.isVisible('#Action'), false, 'hideActionControl() ran on load');

  // A button posts the page: the page comes back with the click's result.
  await page.fill('#NameEdit', 'Ada <Lovelace>');
  await ctx.replaced(page, () => page.click('#SubmitBtn'));
  assert.equal(await page.textContent('#Greeting'), 'Hello, Ada <Lovelace>');
  assert.equal(await page.inputValue('#NameEdit'), 'Ada <Lovelace>');

  // navigateFunc sends an action word asynchronously: only the counter changes.
  const greeting = await page.$('#Greeting');
  await page.click('#countLink');
  await page.waitForFunction(() => document.getElementById('Counter').textContent === '1');
  await page.click('#countLink');
  await page.waitForFunction(() => document.getElementById('Counter').textContent === '2');
  assert.equal(await greeting.evaluate((el) => el.isConnected), true, 'unchanged controls stay in place');
  assert.equal(await page.isVisible('#Action'), false);

  // Several alerts, in order.
  await page.click('#alertsLink');
  await ctx.waitFor(() => page.dialogs.length >= 2, 'two alerts');
  assert.deepEqual(page.dialogs, ['First alert', 'Second <alert> & more']);

  // A timer made at run time ticks twice, then frees itself.
  await page.click('#timerLink');
  await page.waitForFunction(() => document.getElementById('Result').textContent === 'tick 2');
  await page.waitForFunction(() => !document.getElementById('Ticker'));

  // A server callback called from template script with parameters.
  await page.click('#callbackLink');
  await page.waitForFunction(() => document.getElementById('Result').textContent === 'callback phase 3');

  // Uploads: a refused extension gives an alert; an allowed file is stored.
  page.dialogs.length = 0;
  const picture = Buffer.from('89504e470d0a1a0a', 'hex');
  await page.setInputFiles('#Uploader input[type=file]', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('x') });
  await ctx.waitFor(() => page.dialogs.length >= 1, 'the extension alert');
  assert.deepEqual(page.dialogs, ['notes.txt has an invalid extension. Only png files are allowed.']);
  await page.setInputFiles('#Uploader input[type=file]', { name: 'Photo.PNG', mimeType: 'image/png', buffer: picture });
  await page.waitForFunction(() => document.getElementById('Result').textContent === 'stored upload.png (8 bytes)');
  const stored = await page.request.get(`${host.baseUrl}files/uploads/upload.png`);
  assert.equal(stored.status(), 200);
  assert.equal(stored.headers()['content-type'], 'image/png');

  // A page change: the browser loads the new page, and the alert shows there.
  page.dialogs.length = 0;
  await page.click('#nextLink');
  await page.waitForSelector('#Info');
  await ctx.waitFor(() => page.dialogs.length >= 1, 'the alert on the new page');
  assert.deepEqual(page.dialogs, ['Welcome to page two']);
  assert.equal(await page.title(), 'Journey: second page');

  // Back: the page underneath shows again, its show handler run again.
  await page.click('#backLink');
  await page.waitForFunction(() => document.getElementById('Shows')?.textContent === 'shown 2');
  assert.equal(await page.textContent('#Counter'), '2');
  assert.equal(await page.textContent('#Greeting'), 'Hello, Ada <Lovelace>');
}
