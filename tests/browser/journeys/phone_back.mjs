// A menu tap reaches its page in one exchange. The phone's Back button does
// what the page's own back control does: from a record to its list, from
// the list to the menu; on the menu, which has no back control, it stays. Refresh keeps the page. A Back that passes over
// the page's own history entry (two at once, or a browser that skips an
// entry the page made before it was touched) is still one Back.
import assert from 'node:assert/strict';
import path from 'node:path';

export default async function phoneBack(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  const shots = process.env.KS_SCREENSHOTS;
  const ready = () => page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
  const shows = async (title) => {
    await page.waitForFunction((t) => document.title === t, title, { timeout: 15000 });
    await ready();
  };
  const back = async (title) => {
    await page.goBack({ waitUntil: 'commit' }).catch(() => {});
    await shows(title);
  };
  const firstCustomer = '#HTMLContainer li.arrow > a >> nth=0';

  await ctx.signIn(page);
  // A page change is one exchange: the event's reply is the new page.
  const requests = [];
  const record = (request) => { if (!new URL(request.url()).pathname.startsWith('/files/')) requests.push(request.url()); };
  page.on('request', record);
  await ctx.opens(page, 'Customers', () => page.tap('#HTMLContainer a:has-text("Customers")'));
  page.off('request', record);
  assert.deepEqual(requests.map((url) => new URL(url).pathname), ['/$/event']);
  const customer = await page.textContent(firstCustomer);
  await ctx.opens(page, 'Customer', () => page.tap(firstCustomer));
  assert.equal(await page.textContent('#HTMLContainer h2'), customer);

  // Refresh shows the record again; Back then goes to the list, and again
  // to the menu.
  await page.reload();
  await shows('Customer');
  assert.equal(await page.textContent('#HTMLContainer h2'), customer);
  await back('Customers');
  await back('Main Menu');

  // The menu has no back control: Back stays on it.
  await page.goBack({ waitUntil: 'commit' }).catch(() => {});
  await new Promise((resolve) => setTimeout(resolve, 500));
  await shows('Main Menu');
  await page.waitForSelector('#HTMLContainer li.arrow');

  // Two entries back at once from a record: the list, as after one Back.
  await ctx.opens(page, 'Customers', () => page.tap('#HTMLContainer a:has-text("Customers")'));
  await ctx.opens(page, 'Customer', () => page.tap(firstCustomer));
  await page.evaluate(() => history.go(-2));
  await shows('Customers');
  if (shots) await page.screenshot({ path: path.join(shots, 'back-to-list.png') });
  assert.deepEqual(page.dialogs, []);
}
