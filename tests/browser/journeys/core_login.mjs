// Sign in as the demo user, see the main menu, read the version from the
// title, and log out to the timeout address.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

// The timeout address as "data.ini" gives it; without one the application's
// own ended page, where the browser reached it.
function timeoutAddress(binDir, baseUrl) {
  const ini = path.join(binDir, 'data.ini');
  if (fs.existsSync(ini)) {
    for (const line of fs.readFileSync(ini, 'latin1').split(/\r?\n/)) {
      if (/^TIMEOUTURL=/i.test(line)) return { url: line.slice('TIMEOUTURL='.length).trim(), elsewhere: true };
    }
  }
  return { url: new URL('files/timeout.html', baseUrl).href, elsewhere: false };
}

export default async function coreLogin(ctx) {
  const host = await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();

  const expected = timeoutAddress(ctx.binDir, host.baseUrl);
  const isTimeoutAddress = (url) => url.href === new URL(expected.url).href;
  // A timeout address of data.ini may lie on another server: answer it here.
  if (expected.elsewhere) {
    await page.route((url) => isTimeoutAddress(url), (route) =>
      route.fulfill({ status: 200, contentType: 'text/html', body: '<title>Signed out</title>Your session has ended.' }));
  }

  await page.goto(host.baseUrl);
  await page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
  assert.equal(await page.title(), 'Login');
  assert.equal(await page.isVisible('#Action'), false, 'the Action field is hidden');

  const companies = await page.$$eval('#CompanyCB option', (options) => options.map((o) => o.textContent));
  if (companies.includes('Demo Construction')) await page.selectOption('#CompanyCB', { label: 'Demo Construction' });
  await page.fill('#UserIDEdit', 'demo');
  await page.fill('#PasswordEdit', 'demo');
  await ctx.replaced(page, () => page.click('#LoginBtn'));

  await page.waitForSelector('#HTMLContainer li.arrow');
  assert.equal(await page.title(), 'Main Menu');
  assert.deepEqual(page.dialogs, [], 'no alert at sign-in');
  const entries = await page.$$eval('#HTMLContainer li.arrow a', (links) => links.map((a) => a.textContent.trim()));
  assert.deepEqual(entries, ['Customers', 'Vendors', 'Employees', 'Field Reporting', 'Reports', 'Quick Time Card',
    'Weekly Time Card', 'Quorvex', 'Logout']);
  const customerCount = await page.textContent('#HTMLContainer li.arrow small');
  assert.match(customerCount, /^\d+$/);
  assert.equal(await page.isVisible('#Action'), false);

  // The title shows the version.
  await page.click('#PageTitle');
  await ctx.waitFor(() => page.dialogs.length >= 1, 'the version alert');
  assert.match(page.dialogs[0], /^Thank you for using the Kestrane Mobile application\r?\nYou are using version: \d+\.\d+\.\d+\.\d+$/);

  // Logout ends the session at the timeout address.
  await page.click('#HTMLContainer a:has-text("Logout")');
  await ctx.waitFor(() => isTimeoutAddress(new URL(page.url())), 'the timeout address');

  // The session is gone: the application starts over at the login page.
  await page.goto(host.baseUrl);
  await page.waitForSelector('#LoginBtn');
  assert.equal(await page.title(), 'Login');
}
