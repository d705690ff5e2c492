// The runtime on a phone, against the fixture application: number fields
// bring the number keyboard and keep to numbers, a "selectText" field
// selects its text when tapped, a slow request shows the moving indicator
// and a quick one none, and a photo sent over a slow line shows its
// progress.
import assert from 'node:assert/strict';
import path from 'node:path';

// The network of a phone with a weak signal: latency in ms, bytes a second.
async function slowNetwork(page, latency, bytesPerSecond = -1) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions',
    { offline: false, latency, downloadThroughput: bytesPerSecond, uploadThroughput: bytesPerSecond });
  return cdp;
}

// Records whether the page ever showed the indicator from now on.
async function watchIndicator(page) {
  await page.evaluate(() => {
    window.ksSlowSeen = false;
    new MutationObserver(() => {
      if (document.documentElement.classList.contains('ks-slow')) window.ksSlowSeen = true;
    }).observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
  });
}

export default async function phoneRuntime(ctx) {
  const shots = process.env.KS_SCREENSHOTS;
  const host = await ctx.startHost({ library: path.join(ctx.binDir, 'fixture_app', 'libks_fixture_app.so') });
  const page = await ctx.newPage();
  await page.goto(`${host.baseUrl}$/`);
  await page.waitForFunction(() => typeof window.navigateFunc === 'function');

  // A quick request shows no indicator.
  await watchIndicator(page);
  await page.tap('#countLink');
  await page.waitForFunction(() => document.getElementById('Counter').textContent === '1');
  assert.equal(await page.evaluate(() => window.ksSlowSeen), false, 'no indicator for a quick request');

  // A slow one shows a turning indicator in view, and takes it away after.
  const cdp = await slowNetwork(page, 1500);
  const started = Date.now();
  await page.tap('#countLink');
  await page.waitForFunction(() => document.documentElement.classList.contains('ks-slow'));
  const shownAfter = Date.now() - started;
  assert.ok(shownAfter < 1200, `the indicator shows while the request runs (${shownAfter} ms)`);
  const look = await page.evaluate(() => {
    const layer = document.getElementById('ksLoading');
    const spinner = getComputedStyle(layer, '::after');
    const box = layer.getBoundingClientRect();
    return {
      display: getComputedStyle(layer).display,
      animation: spinner.animationName,
      opacity: spinner.opacity,
      inView: box.top <= 0 && box.bottom >= window.innerHeight,
      takesTaps: getComputedStyle(layer).pointerEvents !== 'none',
    };
  });
  assert.deepEqual(look, { display: 'block', animation: 'ksSpin', opacity: '1', inView: true, takesTaps: false });
  if (shots) await page.screenshot({ path: path.join(shots, 'runtime-slow-request.png') });
  await page.waitForFunction(() => document.getElementById('Counter').textContent === '2');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('ks-slow')), false);
  await cdp.send('Network.emulateNetworkConditions',
    { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });

  // Number fields: the phone's number keyboard, numbers only, typed or pasted.
  await page.tap('#platformLink');
  await page.waitForSelector('#CountEdit');
  assert.equal(await page.getAttribute('#CountEdit', 'inputmode'), 'numeric');
  assert.equal(await page.getAttribute('#AmountEdit', 'inputmode'), 'decimal');
  assert.equal(await page.getAttribute('#TemperatureEdit', 'inputmode'), 'decimal');
  const typed = async (field, text) => {
    await page.fill(field, '');
    await page.tap(field);
    await page.keyboard.type(text);
    return page.inputValue(field);
  };
  const pasted = async (field, text) => {
    await page.fill(field, '');
    await page.tap(field);
    await page.keyboard.insertText(text);
    return page.inputValue(field);
  };
  const cases = [
    [typed, '#CountEdit', '12', '12'],
    [typed, '#CountEdit', 'two', ''],
    [typed, '#CountEdit', '-3.5', '35'],
    [typed, '#AmountEdit', '7x.5', '7.5'],
    [typed, '#AmountEdit', '1.2.3', '1.23'],
    [typed, '#AmountEdit', 'two', ''],
    [pasted, '#AmountEdit', ' 1,5 h', '1.5'],
    [pasted, '#AmountEdit', '1,234.50', '1234.50'],
    [pasted, '#CountEdit', '4 men', '4'],
    [typed, '#AmountEdit', '12ab-1c2.3,4x', '1212.34'],
    // A signed field keeps a minus sign only before the number.
    [typed, '#TemperatureEdit', '12ab-1c2.3,4x', '1212.34'],
    [typed, '#TemperatureEdit', '-12ab.3x', '-12.3'],
    [typed, '#TemperatureEdit', '--4-', '-4'],
    [pasted, '#TemperatureEdit', ' -1,5 F', '-1.5'],
  ];
  for (const [how, field, text, expected] of cases) {
    assert.equal(await how(field, text), expected, `${how.name} "${text}" into ${field}`);
  }

  // A tap on a "selectText" field selects its text: typing replaces it.
  await page.tap('#HoursEdit');
  await page.waitForFunction(() => {
    const el = document.getElementById('HoursEdit');
    return el.selectionStart === 0 && el.selectionEnd === el.value.length;
  });
  await page.keyboard.type('6');
  assert.equal(await page.inputValue('#HoursEdit'), '6');

  // A photo sent over a slow line shows a bar of its progress until it is in.
  const photo = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 180;
    canvas.height = 180;
    const g = canvas.getContext('2d');
    const pixels = g.createImageData(180, 180);
    for (let i = 0; i < pixels.data.length; i++) pixels.data[i] = (i * 7919) % 251;
    g.putImageData(pixels, 0, 0);
    return canvas.toDataURL('image/jpeg', 0.95).split(',')[1];
  });
  // (A visitor's upload stays under the 64 KiB that sessions get before sign-in.)
  const bytes = Buffer.from(photo, 'base64');
  assert.ok(bytes.length > 16000 && bytes.length < 64000, `a photo of ${bytes.length} bytes`);
  await cdp.send('Network.emulateNetworkConditions',
    { offline: false, latency: 100, downloadThroughput: -1, uploadThroughput: Math.ceil(bytes.length / 3) });
  await page.evaluate(() => {
    window.ksProgress = [];
    new MutationObserver(() => {
      const bar = document.querySelector('#PhotoUpload progress');
      if (bar) window.ksProgress.push(bar.value);
    }).observe(document.getElementById('PhotoUpload'), { subtree: true, childList: true, attributes: true });
  });
  await page.setInputFiles('#PhotoUpload input[type=file]', { name: 'site.jpg', mimeType: 'image/jpeg', buffer: bytes });
  await page.waitForSelector('#PhotoUpload progress');
  if (shots) await page.screenshot({ path: path.join(shots, 'runtime-upload-progress.png') });
  await page.waitForFunction(() => document.getElementById('Photo')?.naturalWidth > 0, null, { timeout: 20000 });
  const seen = await page.evaluate(() => window.ksProgress);
  assert.ok(seen.some((value) => value > 0 && value < 100), `the bar moved: ${seen}`);
  assert.equal(await page.$('#PhotoUpload progress'), null, 'the bar goes when the file is stored');
  await cdp.detach();
}
