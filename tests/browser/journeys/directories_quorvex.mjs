// On a phone: look a customer up through the filter, open the record with
// its telephone link and contacts, go back to the still filtered list and
// home; then open a Quorvex document, which receives the user's id and the
// encoded password in its address and no Referer.
import assert from 'node:assert/strict';
import path from 'node:path';

// Clicks a link that makes the browser load the next page, and waits for its title.
async function go(page, selector, title) {
  await page.click(selector);
  await page.waitForFunction((t) => document.title === t && window.navigateFunc, title);
}

const listed = (page) => page.$$eval('#HTMLContainer li.arrow a', (links) => links.map((a) => a.textContent.trim()));

export default async function directoriesQuorvex(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 360, height: 740 });
  await ctx.signIn(page);
  assert.equal(await page.title(), 'Main Menu');

  // Customers, filtered by the start of the name.
  await go(page, '#HTMLContainer a:has-text("Customers")', 'Customers');
  assert.ok((await listed(page)).length > 1);
  await go(page, '#fdwButton', 'Filter');
  await page.fill('#FilterScopeEdit', 'River');
  await ctx.replaced(page, () => page.click('#OkButton'));
  await page.waitForFunction(() => document.title === 'Customers');
  assert.deepEqual(await listed(page), ['Riverside Medical Center']);

  // The record: a telephone link and the contacts.
  await go(page, '#HTMLContainer a:has-text("Riverside Medical Center")', 'Customer');
  assert.equal(await page.textContent('#HTMLContainer h2'), 'Riverside Medical Center');
  assert.equal(await page.getAttribute('#HTMLContainer a[href^="tel:"] >> nth=0', 'href'), 'tel:(555) 201-4400');
  assert.equal(await page.textContent('#HTMLContainer h1'), 'Contacts');
  assert.ok(await page.isVisible('#HTMLContainer a[href="mailto:g.holloway@riversidemed.example"]'));
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 360, `the record fits the phone's width (${width} px)`);

  // Back: the list keeps its filter; back again: home.
  await go(page, '#backButton', 'Customers');
  assert.deepEqual(await listed(page), ['Riverside Medical Center']);
  await go(page, '#backButton', 'Main Menu');

  // Quorvex: a category, then a document.
  await go(page, '#HTMLContainer a:has-text("Quorvex")', 'Quorvex Categories');
  assert.deepEqual(await listed(page), ['Purchase Approvals', 'Safety Forms']);
  await page.click('#HTMLContainer a:has-text("Safety Forms")');
  await page.waitForSelector('#HTMLContainer a:has-text("Toolbox Talk Sign-In")');

  const documentRequest = page.waitForRequest((request) => request.url().includes('quorvex-document.html'));
  await go(page, '#HTMLContainer a:has-text("Toolbox Talk Sign-In")', 'Quorvex');
  const request = await documentRequest;
  const address = new URL(request.url());
  assert.equal(address.pathname, '/files/quorvex-document.html');
  assert.equal(address.searchParams.get('doc'), '1001');
  assert.equal(address.searchParams.get('uid'), '1');
  assert.match(address.search, /&pwd=%242[aby]%24/, 'the stored password, percent-encoded');
  assert.equal((await request.allHeaders()).referer, undefined, 'no Referer');
  assert.equal(request.frame().parentFrame(), page.mainFrame(), 'opened in the page\'s frame');

  const frame = page.frameLocator('#workflowFrame');
  assert.equal(await frame.locator('#docNumber').textContent(), '1001');
  assert.equal(await page.isVisible('#URL'), false, 'the address field is out of sight');
  assert.equal(await page.getAttribute('#workflowLink', 'rel'), 'noreferrer noopener');
  const box = await page.locator('#workflowFrame').boundingBox();
  assert.ok(box.width >= 300, `the document fills the width (${box.width} px)`);
  assert.deepEqual(page.dialogs, [], 'no alert on the way');

  await go(page, '#backButton', '');
  await page.waitForSelector('#HTMLContainer a:has-text("Toolbox Talk Sign-In")');
}
