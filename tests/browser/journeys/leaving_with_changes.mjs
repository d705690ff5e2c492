// A foreman's typing survives leaving the page. On a daily report he types
// a note, goes to Work Force and records a crew of five, and comes back to
// find the note there; the whole round takes no more taps than before (16).
// Typing into Work Performed and pressing the phone's Back asks "Discard
// your changes?": Stay keeps the page and the text, Discard goes back
// without them. On a slow network the question shows the same way.
import assert from 'node:assert/strict';
import path from 'node:path';

const REPORT = `#HTMLContainer li.arrow > a[href*="'1006'"]`;

export default async function leavingWithChanges(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  const shots = process.env.KS_SCREENSHOTS;
  const idle = () => page.waitForFunction(() => !document.documentElement.classList.contains('ks-busy'));
  let taps = 0;
  const tap = async (selector) => { taps += 1; await page.tap(selector); };
  const opens = (title, selector) => ctx.opens(page, title, () => tap(selector));
  const typeInto = async (selector, text) => {
    await tap(selector);
    await page.keyboard.type(text);
  };
  const asked = () => page.waitForSelector('#ksAsk[open]', { timeout: 15000 });

  await ctx.signIn(page);

  // The note, the section, the crew of five, and back to the report.
  await opens('Field Report List', '#HTMLContainer a:has-text("Field Reporting")');
  await opens('Daily Reports List', '#HTMLContainer a:has-text("Daily Reports")');
  await opens('Daily Reports', REPORT);
  const stored = { notes: await page.inputValue('#NotesEdit'), work: await page.inputValue('#WorkEdit') };
  const note = `${stored.notes} Crew of five on the east footings.`;
  await tap('#NotesEdit');
  await page.keyboard.press('Control+End');
  await page.keyboard.type(' Crew of five on the east footings.');
  await opens('Workforce List', '#WorkForceBtn');
  await opens('Workforce', '#fwdButton:has-text("New")');
  taps += 1;
  await ctx.choose(page, '#CategoryCB', 'Concrete');
  await ctx.waitFor(async () => (await page.inputValue('#CompanyEdit')) !== '', 'the contractor of the category');
  await typeInto('#ForemanEdit', '1');
  await typeInto('#ForemanHoursEdit', '8');
  await typeInto('#JourneymanEdit', '3');
  await typeInto('#JourneymanHoursEdit', '24');
  await typeInto('#ApprenticesEdit', '1');
  await typeInto('#ApprenticesHoursEdit', '8');
  await idle();
  await opens('Workforce List', '#SaveBtn');
  await opens('Daily Reports', '#backButton');
  assert.equal(await page.inputValue('#NotesEdit'), note, 'the note typed before the section is there');
  // Nothing changed since: Back goes at once.
  await opens('Daily Reports List', '#backButton');
  assert.ok(taps <= 16, `a crew of five and a note in ${taps} taps`);
  assert.equal(await page.$('#ksAsk'), null);

  // Work Performed typed, the phone's Back: asked; Stay keeps the page.
  await ctx.opens(page, 'Daily Reports', () => page.tap(REPORT));
  await page.tap('#WorkEdit');
  await page.keyboard.press('Control+End');
  await page.keyboard.type(' Pump truck at 10.');
  await page.goBack({ waitUntil: 'commit' }).catch(() => {});
  await asked();
  assert.equal(await page.textContent('#ksAskText'), 'Discard your changes?');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'ksAskStay', 'Stay has the focus');
  const answers = await page.$$eval('#ksAsk button', (buttons) => buttons.map((b) => {
    const box = b.getBoundingClientRect();
    return { text: b.textContent, height: box.height, width: box.width };
  }));
  assert.deepEqual(answers.map((a) => a.text), ['Stay', 'Discard']);
  for (const a of answers) assert.ok(a.height >= 44 && a.width >= 44, `${a.text} is a 44 px target`);
  if (shots) await page.screenshot({ path: path.join(shots, 'discard-question.png') });
  await page.tap('#ksAskStay');
  await page.waitForSelector('#ksAsk', { state: 'detached' });
  assert.equal(await page.title(), 'Daily Reports');
  assert.equal(await page.inputValue('#WorkEdit'), `${stored.work} Pump truck at 10.`);

  // The phone's Back while asked is Stay too; the title bar's back asks
  // the same, and Discard goes back without the text.
  await page.tap('#backButton');
  await asked();
  await page.goBack({ waitUntil: 'commit' }).catch(() => {});
  await page.waitForSelector('#ksAsk', { state: 'detached' });
  assert.equal(await page.title(), 'Daily Reports');
  await page.tap('#backButton');
  await asked();
  await ctx.opens(page, 'Daily Reports List', () => page.tap('#ksAskDiscard'));
  await ctx.opens(page, 'Daily Reports', () => page.tap(REPORT));
  assert.equal(await page.inputValue('#WorkEdit'), stored.work, 'the discarded text was not stored');
  assert.equal(await page.inputValue('#NotesEdit'), note);

  // On a slow network the question comes the same way.
  const cdp = await ctx.context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: 600, downloadThroughput: 40 * 1024, uploadThroughput: 20 * 1024,
  });
  await page.tap('#NotesEdit');
  await page.keyboard.press('Control+End');
  await page.keyboard.type(' Slow.');
  await page.tap('#backButton');
  await asked();
  if (shots) await page.screenshot({ path: path.join(shots, 'discard-question-slow.png') });
  await page.tap('#ksAskStay');
  assert.equal(await page.inputValue('#NotesEdit'), `${note} Slow.`);
  // A section saves the typing on the slow network too.
  await ctx.opens(page, 'Workforce List', () => page.tap('#WorkForceBtn'));
  await ctx.opens(page, 'Daily Reports', () => page.tap('#backButton'));
  assert.equal(await page.inputValue('#NotesEdit'), `${note} Slow.`);
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1,
  });
  assert.deepEqual(page.dialogs, []);

  // The demo report as it was: the crew deleted, the note taken out.
  await ctx.opens(page, 'Workforce List', () => page.tap('#WorkForceBtn'));
  await ctx.opens(page, 'Workforce', () => page.tap('#HTMLContainer li.arrow > a'));
  await ctx.opens(page, 'Workforce List', () => page.tap('#fwdButton:has-text("Delete")'));
  assert.equal(await page.$('#HTMLContainer li.arrow > a'), null);
  await ctx.opens(page, 'Daily Reports', () => page.tap('#backButton'));
  await page.fill('#NotesEdit', stored.notes);
  await ctx.opens(page, 'Daily Reports List', () => page.tap('#fwdButton:has-text("Save")'));
}
