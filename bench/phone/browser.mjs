// A phone on a slow mobile network (DevTools' "Slow 3G": 2 s latency,
// 50,000 bytes a second each way) in headless Chromium at 360x740 with
// touch, signed in as "demo":
//  - a menu tap: from the tap until the Customers list is shown, and until
//    the loading indicator shows (or "never");
//  - a 0.9 MB photo chosen on a daily report's picture upload: until the
//    server has stored it, and whether its progress showed.
// Prints one JSON line.
//
//   node bench/phone/browser.mjs BASE_URL
import { chromium } from 'playwright-core';

const baseUrl = process.argv[2];
const SLOW_3G = { offline: false, latency: 2000, downloadThroughput: 50000, uploadThroughput: 50000 };
const FAST = { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 };

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const context = await browser.newContext({ viewport: { width: 360, height: 740 }, hasTouch: true, isMobile: true });
const page = await context.newPage();
page.on('dialog', (dialog) => dialog.accept());
const cdp = await context.newCDPSession(page);
await cdp.send('Network.enable');
const network = (conditions) => cdp.send('Network.emulateNetworkConditions', conditions);
const ready = () => page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
const shows = async (title) => {
  await page.waitForFunction((t) => document.title === t, title, { timeout: 120000 });
  await ready();
};
// Milliseconds from now until the page marks a request slow (the indicator
// shows); null when it never does before done resolves.
const indicatorAfter = async (done) => {
  await page.evaluate(() => {
    window.ksShownAt = null;
    const started = performance.now();
    new MutationObserver(() => {
      if (window.ksShownAt === null && document.documentElement.classList.contains('ks-slow'))
        window.ksShownAt = performance.now() - started;
    }).observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
  });
  let shownAt = null;
  const poll = (async () => {
    while (shownAt === null) {
      shownAt = await page.evaluate(() => window.ksShownAt).catch(() => null);
      if (shownAt !== null) break;
      await new Promise((r) => setTimeout(r, 20));
      if (done.settled) break;
    }
  })();
  await done;
  done.settled = true;
  await poll;
  return shownAt === null ? null : Math.round(shownAt);
};

await page.goto(baseUrl);
await ready();
await page.selectOption('#CompanyCB', { label: 'Demo Construction' });
await page.fill('#UserIDEdit', 'demo');
await page.fill('#PasswordEdit', 'demo');
await page.click('#LoginBtn');
await shows('Main Menu');

const result = {};
await network(SLOW_3G);
let started = Date.now();
const menu = (async () => {
  await page.tap('#HTMLContainer a:has-text("Customers")');
  await shows('Customers');
})();
result.menuIndicatorMs = await indicatorAfter(menu);
result.menuTapMs = Date.now() - started;

// Back to the menu by the page's own control, as every build has it.
await network(FAST);
await page.tap('#backButton');
await shows('Main Menu');
for (const [text, title] of [['Field Reporting', 'Field Report List'], ['Daily Reports', 'Daily Reports List']]) {
  await page.tap(`#HTMLContainer a:has-text("${text}")`);
  await shows(title);
}
await page.tap(`#HTMLContainer li.arrow > a[href*="'1006'"]`);
await shows('Daily Reports');
await page.tap('#JobsitePicturesBtn');
await shows('Job Pics');
await page.tap('#fwdButton:has-text("New")');
await shows('Upload Pictures');

// A camera-sized JPEG of about 0.9 MB: noise compresses badly.
const photo = Buffer.from(await page.evaluate(() => {
  const canvas = document.createElement('canvas');
  canvas.width = 1600;
  canvas.height = 1200;
  const g = canvas.getContext('2d');
  const pixels = g.createImageData(canvas.width, canvas.height);
  let seed = 7;
  for (let i = 0; i < pixels.data.length; i++) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    pixels.data[i] = i % 4 === 3 ? 255 : seed & 0xff;
  }
  g.putImageData(pixels, 0, 0);
  return canvas.toDataURL('image/jpeg', 0.8).split(',')[1];
}), 'base64');
result.photoBytes = photo.length;
await network(SLOW_3G);
await page.evaluate(() => {
  window.ksProgressSeen = false;
  new MutationObserver(() => {
    if (document.querySelector('#IWFileUploader1 progress')) window.ksProgressSeen = true;
  }).observe(document.getElementById('IWFileUploader1'), { subtree: true, childList: true });
});
started = Date.now();
const upload = (async () => {
  await page.setInputFiles('#IWFileUploader1 input[type=file]', { name: 'IMG_2211.jpg', mimeType: 'image/jpeg', buffer: photo });
  await page.waitForSelector('#IWFileUploader1 li.ks-upload-stored, #IWFileUploader1 li.ks-upload-failed',
    { timeout: 180000 });
})();
result.uploadIndicatorMs = await indicatorAfter(upload);
result.uploadMs = Date.now() - started;
result.uploadStored = (await page.$('#IWFileUploader1 li.ks-upload-stored')) !== null;
result.uploadProgressShown = await page.evaluate(() => window.ksProgressSeen);
console.log(JSON.stringify(result));
await browser.close();
