// The browser side of bench/files/run, in headless Chromium (playwright-core):
//
//   node bench/files/browser.mjs <base url>
//
// Signs in as "demo" of "Demo Construction", then loads the main menu twice
// with the browser's cache: first emptied (a first visit), then as it stands
// (a repeat visit). Prints one line per visit with the requests that went to
// the network (revalidations included) and the bytes they transferred
// (headers and bodies as received), then the session cookie, so that the
// downloads of the run go out under the same signed-in session.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', '..', 'package.json'));
const { chromium } = require('playwright-core');

const baseUrl = process.argv[2];
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ks-bench-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  headless: true,
  viewport: { width: 360, height: 740 },
});
try {
  const page = context.pages()[0] || await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  let requests = new Map();
  cdp.on('Network.requestWillBeSent', (e) => requests.set(e.requestId, { url: e.request.url, bytes: 0 }));
  cdp.on('Network.requestServedFromCache', (e) => { const r = requests.get(e.requestId); if (r) r.cached = true; });
  cdp.on('Network.responseReceived', (e) => {
    const r = requests.get(e.requestId);
    if (!r) return;
    r.status = e.response.status;
    if (e.response.fromDiskCache || e.response.fromPrefetchCache) r.cached = true;
  });
  cdp.on('Network.loadingFinished', (e) => { const r = requests.get(e.requestId); if (r) r.bytes = e.encodedDataLength; });

  await page.goto(baseUrl);
  await page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
  const companies = await page.$$eval('#CompanyCB option', (options) => options.map((o) => o.textContent));
  if (companies.includes('Demo Construction')) await page.selectOption('#CompanyCB', { label: 'Demo Construction' });
  await page.fill('#UserIDEdit', 'demo');
  await page.fill('#PasswordEdit', 'demo');
  await page.click('#LoginBtn');
  await page.waitForFunction(() => document.title === 'Main Menu' && typeof window.navigateFunc === 'function');
  const menuUrl = page.url();

  const visit = async (name) => {
    requests = new Map();
    await page.goto(menuUrl, { waitUntil: 'load' });
    await page.waitForFunction(() => document.title === 'Main Menu');
    await page.waitForLoadState('networkidle');
    const sent = [...requests.values()].filter((r) => !r.cached);
    const bytes = sent.reduce((sum, r) => sum + r.bytes, 0);
    const revalidated = sent.filter((r) => r.status === 304).length;
    console.log(`menu ${name}: requests=${sent.length} revalidated=${revalidated} bytes=${bytes} ` +
      `(${sent.map((r) => `${new URL(r.url).pathname.split('/').pop() || '/'}:${r.status}:${r.bytes}`).join(' ')})`);
  };
  await cdp.send('Network.clearBrowserCache');
  await visit('first');
  await visit('repeat');

  const cookies = await context.cookies(baseUrl);
  console.log(`cookie ${cookies.map((c) => `${c.name}=${c.value}`).join('; ')}`);
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
