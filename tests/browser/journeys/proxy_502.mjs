// Behind a proxy that answers a section button's post with its own 502
// page, on a slow phone network: the daily report stays with what was typed
// and says that Work Force did not go through; tapped again, it opens, past
// a refusal of the host that it waits out.
import assert from 'node:assert/strict';
import path from 'node:path';

import { idle, message, posted, slowNetwork } from '../failures.mjs';

const BAD_GATEWAY = '<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad Gateway</h1></center>' +
  '<hr><center>nginx</center></body></html>';

export default async function proxy502(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  const opens = (title, action) => ctx.opens(page, title, action);

  await ctx.signIn(page);
  await opens('Field Report List', () => page.tap('#HTMLContainer a:has-text("Field Reporting")'));
  await opens('Daily Reports List', () => page.tap('#HTMLContainer a:has-text("Daily Reports")'));
  await opens('Daily Reports', () => page.tap(`#HTMLContainer li.arrow > a[href*="'1004'"]`));
  await slowNetwork(ctx, page);
  const typed = `Pump truck late, pour at 11 (${Date.now()}).`;
  await page.fill('#NotesEdit', typed);

  let refused = 0;
  const gateway = async (route) => {
    const request = route.request();
    if (request.method() !== 'POST' || posted(request, 'WorkForceBtn') === null) { await route.fallback(); return; }
    refused += 1;
    await route.fulfill({ status: 502, contentType: 'text/html', body: BAD_GATEWAY });
  };
  await page.route(/\/\$\/$/, gateway);
  await page.tap('#WorkForceBtn');
  await ctx.waitFor(() => message(page), 'the page tells the failure');
  await idle(page);
  assert.equal(refused, 1);
  assert.equal(await message(page),
    'The server could not be reached (error 502): Work Force may not have gone through. ' +
    'What you typed is kept; tap Work Force again: it will not be done twice.');
  assert.equal(await page.title(), 'Daily Reports');
  assert.equal(await page.inputValue('#NotesEdit'), typed, 'the typing stays');
  assert.equal(await page.isVisible('#ksMessage'), true);
  if (process.env.KS_SCREENSHOTS)
    await page.screenshot({ path: path.join(process.env.KS_SCREENSHOTS, 'proxy-502.png') });

  await page.unroute(/\/\$\/$/, gateway);

  // The host's refusal that says when to come again is waited out once, with
  // the same number: the button then goes through, and nothing is told.
  const numbers = [];
  const busy = async (route) => {
    const request = route.request();
    if (request.method() !== 'POST' || posted(request, 'WorkForceBtn') === null) { await route.fallback(); return; }
    numbers.push(posted(request, 'ks_seq'));
    if (numbers.length > 1) { await route.fallback(); return; }
    await route.fulfill({ status: 503, headers: { 'Retry-After': '1' }, contentType: 'text/plain', body: 'busy' });
  };
  await page.route(/\/\$\/$/, busy);
  await opens('Workforce List', () => page.tap('#WorkForceBtn'));
  await page.unroute(/\/\$\/$/, busy);
  assert.equal(numbers.length, 2, 'sent again once');
  assert.equal(numbers[0], numbers[1], 'with the same number');
  assert.equal(await page.$('#ksMessage'), null, 'the message goes with the page');
  await opens('Daily Reports', () => page.tap('#backButton'));
  assert.deepEqual(page.dialogs, []);
}
