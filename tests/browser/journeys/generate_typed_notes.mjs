// On a phone: a foreman types a note into a daily report and taps Generate
// Daily Report at once. The report prints what the screen shows: the note
// is saved first, the PDF carries it, and Back leaves without a question.
// Walked once more on a slow network. With KS_SCREENSHOTS set, it leaves
// its screenshots there.
import assert from 'node:assert/strict';
import path from 'node:path';

const REPORT = `#HTMLContainer li.arrow > a[href*="'1005'"]`;

export default async function generateTypedNotes(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  const shots = process.env.KS_SCREENSHOTS;

  await ctx.signIn(page);
  await ctx.opens(page, 'Field Report List', () => page.tap('#HTMLContainer a:has-text("Field Reporting")'));
  await ctx.opens(page, 'Daily Reports List', () => page.tap('#HTMLContainer a:has-text("Daily Reports")'));
  await ctx.opens(page, 'Daily Reports', () => page.tap(REPORT));
  const stored = await page.inputValue('#NotesEdit');
  let notes = stored;

  const walk = async (name, note) => {
    await page.tap('#NotesEdit');
    await page.keyboard.press('Control+End');
    await page.keyboard.type(notes ? ` ${note}` : note);
    notes = notes ? `${notes} ${note}` : note;
    await page.tap('#GenerateDailyReportBtn');
    const link = await page.waitForSelector('#IWURL1[href]', { timeout: 60000 });
    assert.equal(await page.title(), 'Daily Reports');
    assert.equal(await page.inputValue('#NotesEdit'), notes);
    if (shots) await page.screenshot({ path: path.join(shots, `generate-typed-notes-${name}.png`) });
    const reply = await page.request.get(new URL(await link.getAttribute('href'), page.url()).href);
    assert.equal(reply.status(), 200);
    const pdf = (await reply.body()).toString('latin1');
    assert.ok(pdf.startsWith('%PDF-'), `${name}: a PDF`);
    assert.ok(pdf.includes(`(${notes}) Tj`), `${name}: the PDF prints the notes as typed just before`);
    // Saved with the report: Back leaves at once, and the report shows them again.
    await ctx.opens(page, 'Daily Reports List', () => page.tap('#backButton'));
    await ctx.opens(page, 'Daily Reports', () => page.tap(REPORT));
    assert.equal(await page.inputValue('#NotesEdit'), notes);
  };

  await walk('fast', 'Pump truck late.');
  const cdp = await ctx.context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: 600, downloadThroughput: 40 * 1024, uploadThroughput: 20 * 1024,
  });
  await walk('slow', 'Pour moved to 10.');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1,
  });
  assert.deepEqual(page.dialogs, []);

  // The demo report as it was.
  await page.fill('#NotesEdit', stored);
  await ctx.opens(page, 'Daily Reports List', () => page.tap('#fwdButton:has-text("Save")'));
}

export const timeoutMs = 300000;
