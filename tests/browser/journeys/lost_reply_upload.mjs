// A picture's upload reaches the server, which keeps the file, and its
// reply is lost: the row reads as failed. The same picture chosen again is
// answered as stored without a second copy, its row takes the failed row's
// place, and Save registers one picture.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { idle, loseReplyOnce, posted, sqlValue } from '../failures.mjs';

export default async function lostReplyUpload(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  const opens = (title, action) => ctx.opens(page, title, action);
  const pictures = () => Number(sqlValue('SELECT count(*) FROM daily_report_files WHERE PMID = 1004'));
  const rows = () => page.$$eval('#IWFileUploader1 .ks-upload-list > li', (items) => items.map((li) =>
    `${li.querySelector('.ks-upload-name').textContent}:${li.className}`));

  await ctx.signIn(page);
  await opens('Field Report List', () => page.tap('#HTMLContainer a:has-text("Field Reporting")'));
  await opens('Daily Reports List', () => page.tap('#HTMLContainer a:has-text("Daily Reports")'));
  await opens('Daily Reports', () => page.tap(`#HTMLContainer li.arrow > a[href*="'1004'"]`));
  await opens('Job Pics', () => page.tap('#JobsitePicturesBtn'));
  const before = pictures();
  await opens('Upload Pictures', () => page.tap('#fwdButton:has-text("New")'));

  // A file on the phone: chosen twice, it is the same file (name, size, date).
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ks-pictures-'));
  const file = path.join(folder, 'pier.png');
  const drawn = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 240;
    const g = canvas.getContext('2d');
    g.fillStyle = '#5d7a3c';
    g.fillRect(0, 0, 320, 240);
    return canvas.toDataURL('image/png').split(',')[1];
  });
  fs.writeFileSync(file, Buffer.from(drawn, 'base64'));
  try {
    const lose = await loseReplyOnce(ctx, page, '*/$/upload');
    await page.setInputFiles('#IWFileUploader1 input[type=file]', file);
    await lose.lost;
    await ctx.waitFor(async () => (await rows()).join() === 'pier.png:ks-upload-failed', 'the failed row');
    await idle(page);
    await lose.remove();
    assert.deepEqual(page.dialogs, ['Upload failed']);

    await page.setInputFiles('#IWFileUploader1 input[type=file]', file);
    await ctx.waitFor(async () => (await rows()).join() === 'pier.png:ks-upload-stored', 'the row of the file stored');
    await idle(page);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }

  await opens('Job Pics', () => page.tap('#fwdButton:has-text("Save")'));
  assert.equal(pictures(), before + 1, 'one picture');
  assert.equal(await page.locator('#HTMLContainer img.ico').count(), before + 1);
  assert.deepEqual(page.dialogs, ['Upload failed']);
}
