// A foreman signs in where there is no signal: the sign-in keeps company,
// user id and password and says so. He types the notes of a daily report
// in a dead spot and taps the title bar's Save: the page tells him at once
// that nothing was saved and keeps his notes; back in signal, Save stores
// them once.
import assert from 'node:assert/strict';
import path from 'node:path';

import { idle, message, sqlValue } from '../failures.mjs';

const NOT_SAVED = 'No connection: nothing was saved. What you typed is kept; tap Save again when you have signal.';

export default async function offlineSave(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  const opens = (title, action) => ctx.opens(page, title, action);
  const notes = () => sqlValue("SELECT Notes FROM daily_reports WHERE PMID = 1005");

  await page.goto(ctx.baseUrl);
  await page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
  const companies = await page.$$eval('#CompanyCB option', (options) => options.map((o) => o.textContent));
  if (companies.includes('Demo Construction')) await page.selectOption('#CompanyCB', { label: 'Demo Construction' });
  const company = await page.inputValue('#CompanyCB');
  await page.fill('#UserIDEdit', 'demo');
  await page.fill('#PasswordEdit', 'demo');
  await ctx.context.setOffline(true);
  await page.tap('#LoginBtn');
  await ctx.waitFor(() => message(page), 'the sign-in tells the failure', 5000);
  assert.equal(await message(page),
    'No connection: Login was not sent. What you typed is kept; tap Login again when you have signal.');
  assert.deepEqual([await page.inputValue('#CompanyCB'), await page.inputValue('#UserIDEdit'),
    await page.inputValue('#PasswordEdit')], [company, 'demo', 'demo']);
  await ctx.context.setOffline(false);
  await opens('Main Menu', () => page.tap('#LoginBtn'));

  await opens('Field Report List', () => page.tap('#HTMLContainer a:has-text("Field Reporting")'));
  await opens('Daily Reports List', () => page.tap('#HTMLContainer a:has-text("Daily Reports")'));
  await opens('Daily Reports', () => page.tap(`#HTMLContainer li.arrow > a[href*="'1005'"]`));
  const typed = `Crane inspection moved to Friday (${Date.now()}).`;
  await page.fill('#NotesEdit', typed);

  await ctx.context.setOffline(true);
  const tapped = Date.now();
  await page.tap('#fwdButton:has-text("Save")');
  await ctx.waitFor(() => message(page), 'the page tells the failure', 5000);
  assert.ok(Date.now() - tapped < 5000, 'told within seconds');
  assert.equal(await message(page), NOT_SAVED);
  await idle(page);
  assert.equal(await page.title(), 'Daily Reports');
  assert.equal(await page.inputValue('#NotesEdit'), typed, 'the notes stay');
  assert.notEqual(notes(), typed, 'nothing was stored');
  assert.deepEqual(page.dialogs, []);
  if (process.env.KS_SCREENSHOTS)
    await page.screenshot({ path: path.join(process.env.KS_SCREENSHOTS, 'offline-save.png') });

  await ctx.context.setOffline(false);
  await opens('Daily Reports List', () => page.tap('#fwdButton:has-text("Save")'));
  assert.equal(notes(), typed, 'the notes stored');
  assert.equal(sqlValue('SELECT count(*) FROM daily_reports WHERE PMID = 1005'), '1');
  assert.deepEqual(page.dialogs, []);
}
