// Two foremen on their phones edit the notes of one daily report. The first
// saves; the second is refused, keeps what he typed, reads under the field
// what the first saved, and saves again without typing anything twice.
// Then both open one work force record of the report and each changes
// another field: the second's refused save takes the first's change into
// its fields, and saved again both changes are stored. Once more on a slow
// network.
import assert from 'node:assert/strict';
import path from 'node:path';

const CHANGED_START = 'This record was changed by someone else since you opened it.';
// Two phones, and one walk of them on a slow network.
export const timeoutMs = 420000;

export default async function twoEditors(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const first = await ctx.newPage();
  // The second foreman's phone holds a session of its own: the same host by
  // another name keeps its cookies apart.
  const second = await ctx.newPage();
  const secondUrl = ctx.baseUrl.replace('127.0.0.1', 'localhost');
  const titled = async (page, title, selector) => {
    await page.waitForFunction((t) => document.title === t, title);
    await page.waitForSelector(selector);
    await page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
  };
  const signIn = async (page, url) => {
    await page.goto(url);
    await page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
    const companies = await page.$$eval('#CompanyCB option', (options) => options.map((o) => o.textContent));
    if (companies.includes('Demo Construction')) await page.selectOption('#CompanyCB', { label: 'Demo Construction' });
    await page.fill('#UserIDEdit', 'demo');
    await page.fill('#PasswordEdit', 'demo');
    await page.tap('#LoginBtn');
    await titled(page, 'Main Menu', '#HTMLContainer');
  };
  const openList = async (page) => {
    await page.tap('#HTMLContainer a:has-text("Field Reporting")');
    await titled(page, 'Field Report List', '#HTMLContainer li.arrow');
    await page.tap('#HTMLContainer a:has-text("Daily Reports")');
    await titled(page, 'Daily Reports List', '#HTMLContainer li.arrow');
  };

  // The first foreman starts a report of its own for today.
  await signIn(first, ctx.baseUrl);
  await openList(first);
  await first.tap('#fwdButton:has-text("New")');
  await titled(first, 'Daily Report', '#JobCB');
  await first.selectOption('#JobCB', { label: 'Oak Street Bridge Repair' });
  const work = `Two editors at pier 2 (${Date.now()})`;
  await first.fill('#WorkPerformedEdit', work);
  await ctx.replaced(first, () => first.tap('#SaveBtn'));
  await titled(first, 'Daily Reports', '#WorkEdit');

  // The second opens the same report: the newest of today's for the job.
  await signIn(second, secondUrl);
  await openList(second);
  const today = new Date();
  const dateText = `${today.getMonth() + 1}/${today.getDate()}/${today.getFullYear()}`;
  await second.locator('#HTMLContainer li.arrow', {
    has: second.locator('small', { hasText: new RegExp(`^${dateText}-2410$`) }),
  }).first().locator('> a').tap();
  await titled(second, 'Daily Reports', '#WorkEdit');
  assert.equal(await second.inputValue('#WorkEdit'), work, 'both hold the same report');

  // Both type; the first saves.
  const theirs = 'Crane <down> until 2 PM & pump late';
  const mine = 'Inspector signed off the east joints.';
  await first.fill('#NotesEdit', theirs);
  await second.fill('#NotesEdit', mine);
  await first.tap('#fwdButton:has-text("Save")');
  await titled(first, 'Daily Reports List', '#HTMLContainer li.arrow');
  assert.deepEqual(first.dialogs, [], 'the first save goes through');

  // The second is refused, keeps the typing and sees what the first saved.
  await second.tap('#fwdButton:has-text("Save")');
  await ctx.waitFor(() => second.dialogs.length > 0, 'the refusal');
  assert.equal(second.dialogs.length, 1);
  assert.ok(second.dialogs[0].startsWith(CHANGED_START), second.dialogs[0]);
  assert.equal(await second.title(), 'Daily Reports');
  const line = second.locator('.ks-meanwhile');
  await line.waitFor();
  assert.equal(await line.textContent(), `Saved meanwhile: ${theirs}`);
  assert.equal(await second.inputValue('#NotesEdit'), mine, 'the typing is kept');
  // The line sits right under the notes, on the phone's width.
  const notesBox = await second.locator('#NotesEdit').boundingBox();
  const lineBox = await line.boundingBox();
  assert.ok(lineBox.y >= notesBox.y + notesBox.height - 1, 'the line is under the field');
  assert.ok(lineBox.x + lineBox.width <= 360, 'the line fits the phone');
  assert.ok(await second.evaluate(() => document.documentElement.scrollWidth <= 360), 'the page fits 360 px');
  if (process.env.KS_SCREENSHOTS) {
    await line.scrollIntoViewIfNeeded();
    await second.screenshot({ path: path.join(process.env.KS_SCREENSHOTS, 'two-editors-refused.png') });
  }

  // Saved again, untouched: the typing is stored and the line is gone.
  await second.tap('#fwdButton:has-text("Save")');
  await titled(second, 'Daily Reports List', '#HTMLContainer li.arrow');
  assert.equal(second.dialogs.length, 1, 'the second save goes through');

  // Reopened by the first, the report holds the second's notes.
  await first.locator('#HTMLContainer li.arrow', {
    has: first.locator('small', { hasText: new RegExp(`^${dateText}-2410$`) }),
  }).first().locator('> a').tap();
  await titled(first, 'Daily Reports', '#WorkEdit');
  assert.equal(await first.inputValue('#NotesEdit'), mine);
  assert.equal(await first.inputValue('#WorkEdit'), work);

  // One work force record, two foremen, each changing another field.
  const workForce = async (page, label) => {
    await page.locator('#HTMLContainer li.arrow', {
      has: page.locator('small', { hasText: new RegExp(`^${dateText}-2410$`) }),
    }).first().locator('> a').tap();
    await titled(page, 'Daily Reports', '#WorkEdit');
    await page.tap('#WorkForceBtn');
    await titled(page, 'Workforce List', '#HTMLContainer');
    await page.locator('#HTMLContainer li.arrow > a', { hasText: label }).first().tap();
    await titled(page, 'Workforce', '#ForemanEdit');
  };
  const backToReports = async (page) => {
    await page.tap('#backButton');
    await titled(page, 'Daily Reports', '#WorkEdit');
    await page.tap('#backButton');
    await titled(page, 'Daily Reports List', '#HTMLContainer li.arrow');
  };
  await first.tap('#backButton');
  await titled(first, 'Daily Reports List', '#HTMLContainer li.arrow');
  for (const slow of [false, true]) {
    // The first adds the record: 2 foremen and 3 journeymen.
    const company = `Crew ${slow ? 'B' : 'A'} ${Date.now()}`;
    await first.locator('#HTMLContainer li.arrow', {
      has: first.locator('small', { hasText: new RegExp(`^${dateText}-2410$`) }),
    }).first().locator('> a').tap();
    await titled(first, 'Daily Reports', '#WorkEdit');
    await first.tap('#WorkForceBtn');
    await titled(first, 'Workforce List', '#HTMLContainer');
    await first.tap('#fwdButton:has-text("New")');
    await titled(first, 'Workforce', '#ForemanEdit');
    await first.selectOption('#CategoryCB', { label: '3=Site Work' });
    await ctx.waitFor(async () => (await first.inputValue('#CompanyEdit')) !== '', 'the contractor of the category');
    if (await first.isEditable('#CompanyEdit')) await first.fill('#CompanyEdit', company);
    const label = await first.inputValue('#CompanyEdit');
    await first.fill('#ForemanEdit', '2');
    await first.fill('#ForemanHoursEdit', '16');
    await first.fill('#JourneymanEdit', '3');
    await first.fill('#JourneymanHoursEdit', '24');
    await first.tap('#SaveBtn');
    await titled(first, 'Workforce List', '#HTMLContainer li.arrow');
    await backToReports(first);

    const cdps = [];
    if (slow) {
      for (const page of [first, second]) {
        const cdp = await ctx.context.newCDPSession(page);
        await cdp.send('Network.enable');
        await cdp.send('Network.emulateNetworkConditions', {
          offline: false, latency: 600, downloadThroughput: 40 * 1024, uploadThroughput: 20 * 1024,
        });
        cdps.push(cdp);
      }
    }
    await workForce(first, label);
    await workForce(second, label);
    const dialogs = second.dialogs.length;

    // The first makes it 3 foremen and saves; the second, 5 journeymen.
    await first.fill('#ForemanEdit', '3');
    await first.tap('#SaveBtn');
    await titled(first, 'Workforce List', '#HTMLContainer li.arrow');
    await second.fill('#JourneymanEdit', '5');
    await second.tap('#SaveBtn');
    await ctx.waitFor(() => second.dialogs.length > dialogs, 'the refusal');
    assert.equal(second.dialogs.length, dialogs + 1);
    assert.ok(second.dialogs[dialogs].startsWith(CHANGED_START), second.dialogs[dialogs]);
    assert.equal(await second.title(), 'Workforce');
    // The first's change is in the field the second left; no field needs a word.
    await ctx.waitFor(async () => (await second.inputValue('#ForemanEdit')) === '3', 'their foremen');
    assert.equal(await second.inputValue('#JourneymanEdit'), '5', 'the typing is kept');
    assert.equal(await second.locator('.ks-meanwhile').count(), 0);
    assert.ok(await second.evaluate(() => document.documentElement.scrollWidth <= 360), 'the page fits 360 px');
    if (process.env.KS_SCREENSHOTS) {
      await second.locator('#JourneymanEdit').scrollIntoViewIfNeeded();
      await second.screenshot({
        path: path.join(process.env.KS_SCREENSHOTS, `two-editors-work-force${slow ? '-slow' : ''}.png`),
      });
    }
    await second.tap('#SaveBtn');
    await titled(second, 'Workforce List', '#HTMLContainer li.arrow');
    assert.equal(second.dialogs.length, dialogs + 1, 'the second save goes through');

    // Both changes are stored.
    await first.locator('#HTMLContainer li.arrow > a', { hasText: label }).first().tap();
    await titled(first, 'Workforce', '#ForemanEdit');
    assert.equal(await first.inputValue('#ForemanEdit'), '3');
    assert.equal(await first.inputValue('#JourneymanEdit'), '5');
    for (const cdp of cdps) {
      await cdp.send('Network.emulateNetworkConditions', {
        offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1,
      });
    }
    // Deleted again, so that the next walk opens its own record.
    await first.tap('#fwdButton:has-text("Delete")');
    await titled(first, 'Workforce List', '#HTMLContainer');
    await first.tap('#backButton');
    await titled(first, 'Daily Reports', '#WorkEdit');
    await first.tap('#backButton');
    await titled(first, 'Daily Reports List', '#HTMLContainer li.arrow');
    await second.tap('#backButton');
    await titled(second, 'Daily Reports', '#WorkEdit');
    await second.tap('#backButton');
    await titled(second, 'Daily Reports List', '#HTMLContainer li.arrow');
  }
}
