// Lists sent once, in a phone-sized browser against the fixture application:
// a list whose items equal an earlier list's comes as a copy that the
// runtime fills from it; a copy shows its own choice and attributes, posts
// what a whole list posts, and stays whole when a reply removes its source
// or changes its items.
import assert from 'node:assert/strict';
import path from 'node:path';

// Every copy of the page: whether it holds its source's items, in order and
// unselected but for its own choice, and what it shows.
function copies(page) {
  return page.$$eval('select[data-ks-list]', (lists) => lists.map((copy) => {
    const source = document.getElementById(copy.getAttribute('data-ks-list'));
    const items = (list) => [...list.options].filter((o) => o.value !== '-1')
      .map((o) => `${o.value}|${o.text}|${o.getAttribute('data-ks-item')}`);
    return {
      id: copy.id,
      whole: !!source && !source.hasAttribute('data-ks-list') && items(copy).join() === items(source).join(),
      chosen: [...copy.selectedOptions].map((o) => o.value),
      marked: [...copy.options].filter((o) => o.hasAttribute('selected')).map((o) => o.value),
    };
  }));
}

async function held(page, text) {
  await page.waitForFunction((t) => document.getElementById('Held').textContent === t, text);
}

export default async function listCopies(ctx) {
  const host = await ctx.startHost({ library: path.join(ctx.binDir, 'fixture_app', 'libks_fixture_app.so') });
  const page = await ctx.newPage();
  await page.goto(`${host.baseUrl}$/`);
  await page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
  await ctx.opens(page, 'Lists', () => page.click('#listsLink'));

  // Sent once, filled by the browser: each copy holds the items and its own choice.
  assert.deepEqual(await copies(page), [
    { id: 'Pay2', whole: true, chosen: ['2'], marked: ['2'] },
    { id: 'Pay3', whole: true, chosen: ['-1'], marked: ['-1'] },
    { id: 'Trades2', whole: true, chosen: ['0', '2'], marked: ['0', '2'] },
  ]);
  assert.equal(await page.$$eval('#Pay2 option', (o) => o.length), 3);
  assert.equal(await page.$$eval('#Pay3 option', (o) => o.length), 4, 'with its own no-selection entry');
  assert.deepEqual(await page.$eval('#Pay2', (s) => [s.name, s.className, s.getAttribute('aria-label')]),
    ['Pay2', 'wide', 'Second pay']);
  assert.equal(await page.$eval('#Pay2', (s) => s.options[s.selectedIndex].text), 'Double <time>');

  // A copy posts the item chosen in it, as a whole list does.
  await page.selectOption('#Pay3', '1');
  await held(page, 'Pay=none; Pay2=3=Double <time>; Pay3=2=Overtime; Trades2=Carpenter Welder ');
  await page.selectOption('#Trades2', ['1', '2']);
  await held(page, 'Pay=none; Pay2=3=Double <time>; Pay3=2=Overtime; Trades2=Mason Welder ');

  // The source removed: the next list comes whole, the copy names it and keeps its choice.
  await page.evaluate(() => window.navigateFunc('drop'));
  await held(page, 'Pay2=3=Double <time>; Pay3=2=Overtime; Trades2=Mason Welder ');
  assert.equal(await page.$('#Pay'), null);
  assert.equal(await page.$eval('#Pay2', (s) => s.hasAttribute('data-ks-list')), false);
  assert.deepEqual((await copies(page)).map((c) => [c.id, c.whole, c.chosen.join()]),
    [['Pay3', true, '1'], ['Trades2', true, '1,2']]);

  // New items for the source and its copy: the copy holds the new ones.
  await page.evaluate(() => window.navigateFunc('renew'));
  await held(page, 'Pay2=6=Standby; Pay3=5=Travel; Trades2=Mason Welder ');
  assert.deepEqual((await copies(page)).map((c) => [c.id, c.whole, c.chosen.join()]),
    [['Pay3', true, '1'], ['Trades2', true, '1,2']]);
  assert.deepEqual(await page.$$eval('#Pay3 option', (o) => o.map((x) => x.text)),
    ['-- No Selection --', 'Holiday', 'Travel', 'Standby']);
  await page.selectOption('#Pay3', '0');
  await held(page, 'Pay2=6=Standby; Pay3=4=Holiday; Trades2=Mason Welder ');
  assert.deepEqual(page.dialogs, []);
}
