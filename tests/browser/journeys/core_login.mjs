// Sign in as the demo user, see the main menu, read the version from the
// title, and log out to the timeout address.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

// The timeout address as "data.ini" gives it; without one the application
// uses /kestranemobile/GotoLogin.html of the local web server.
function timeoutAddress(binDir) {
  const ini = path.join(binDir, 'data.ini');
  if (fs.existsSync(ini)) {
    for (const line of fs.readFileSync(ini, 'latin1').split(/\r?\n/)) {
      if (/^TIMEOUTURL=/i.test(line)) return { url: line.slice('TIMEOUTURL='.length).trim() };
    }
  }
  return { path: '/kestranemobile/GotoLogin.html' };
}

export default async function coreLogin(ctx) {
  const host = await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();

  const expected = timeoutAddress(ctx.binDir);
  const isTimeoutAddress = (url) =>
    expected.url ? url.href === new URL(expected.url).href : url.pathname === expected.path;
  // The timeout address may lie on another server: answer it here.
  await page.route((url) => isTimeoutAddress(url), (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: '<title>Signed out</title>Your session has ended.' }));

  await page.goto(host.baseUrl);
  await page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
  assert.equal(await page.title(), 'Login');
  assert.equal(await page.isVisible('#Action'), false, 'the Action field is hidden');

  const companies = await page.$$eval('#CompanyCB option', (options) => options.map((o) => o.textContent));
  if (companies.includes('Demo Construction')) await page.selectOption('#CompanyCB', { label: 'Demo Construction' });
  await page.fill('#UserIDEdit', 'demo');
  await page.fill('#PasswordEdit', 'demo');
  await Promise.all([page.waitForEvent('load'), page.click('#LoginBtn')]);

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
