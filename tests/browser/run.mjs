// Runs every browser journey of tests/browser/journeys/*.mjs in headless
// Chromium (driven by playwright-core, never its own browser download)
// against kestrane-host.
//
//   node tests/browser/run.mjs <bin folder> [journey name ...]
//
// Names limit the run to those journeys (file names without ".mjs").
//
// A journey module exports a default async function (ctx). ctx offers:
//   ctx.browser / ctx.context  the browser context of this journey (fresh profile)
//   ctx.newPage()              a new tab that records its dialogs in page.dialogs
//                              (every dialog is accepted)
//   ctx.startHost({library, folder, args})
//                              starts kestrane-host with that library (folder:
//                              its working folder, default the library's; args:
//                              more options) and resolves to
//                              {baseUrl, port, output(), stop()}
//   ctx.baseUrl                the address of the host started last
//   ctx.binDir                 the bin folder given on the command line
//   ctx.waitFor(fn, message)   polls fn until it returns a truthy value
//   ctx.opens(page, title, action)
//                              runs action, then waits until the page titled
//                              title is loaded with its browser runtime
//   ctx.replaced(page, action)
//                              runs action, then waits until the page has
//                              been replaced (a button's reply is the page,
//                              shown in place of the old one) and its
//                              runtime is idle
//   ctx.choose(page, select, description)
//                              selects the item of a drop-down shown as
//                              "key=description" or as the description alone
//   ctx.signIn(page, user)     signs in at the host started last as user
//                              (default "demo", password "demo") of "Demo
//                              Construction" (when the list offers a
//                              choice); resolves on the main menu
// Every context is a phone: a 360x740 viewport with touch.
// A journey may export timeoutMs, its own time limit (default 180 s).
// A journey fails by throwing. Hosts are stopped after each journey; a host
// that exits with an error fails the journey.
//
// Without Chromium the run is skipped (exit 0), except under CI.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const PHONE_VIEWPORT = { width: 360, height: 740 };
const JOURNEY_TIMEOUT_MS = 180000;
const HOST_START_TIMEOUT_MS = 30000;

const here = path.dirname(fileURLToPath(import.meta.url));
const binDir = path.resolve(process.argv[2] || path.join(here, '..', '..', 'build', 'test', 'bin'));
const onlyJourneys = process.argv.slice(3);
const inCI = Boolean(process.env.CI);

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(fn, message = 'condition', timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${message}`);
    await sleep(50);
  }
}

async function startHost({ library, folder, args = [] } = {}) {
  if (!library) throw new Error('startHost needs a library');
  const hostExe = path.join(binDir, 'kestrane-host');
  if (!fs.existsSync(hostExe)) throw new Error(`kestrane-host not found in ${binDir}`);
  const port = await freePort();
  const options = ['--library', path.resolve(library), '--address', '127.0.0.1', '--port', String(port), ...args];
  const child = spawn(hostExe, options, {
    cwd: folder || path.dirname(path.resolve(library)),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let done = null;
  exited.then((result) => { done = result; });

  const baseUrl = `http://127.0.0.1:${port}/`;
  const deadline = Date.now() + HOST_START_TIMEOUT_MS;
  for (;;) {
    if (done) throw new Error(`kestrane-host exited at start (${JSON.stringify(done)}):\n${output}`);
    try {
      await fetch(`${baseUrl}files/`, { signal: AbortSignal.timeout(1000) });
      break;
    } catch {
      if (Date.now() > deadline) {
        child.kill('SIGKILL');
        throw new Error(`kestrane-host did not answer on ${baseUrl}:\n${output}`);
      }
      await sleep(100);
    }
  }

  async function stop() {
    if (!done) {
      child.kill('SIGTERM');
      const result = await Promise.race([exited, sleep(10000).then(() => null)]);
      if (!result) {
        child.kill('SIGKILL');
        await exited;
        throw new Error(`kestrane-host did not stop:\n${output}`);
      }
    }
    const { code, signal } = await exited;
    if (code !== 0 && signal !== 'SIGTERM') throw new Error(`kestrane-host ended with ${code ?? signal}:\n${output}`);
  }

  return { baseUrl, port, output: () => output, stop };
}

async function runJourney(file, chromium) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ks-chromium-'));
  const hosts = [];
  let context = null;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      args: CHROMIUM_ARGS,
      headless: true,
      // A phone: 360 px wide, touch.
      viewport: PHONE_VIEWPORT,
      hasTouch: true,
      isMobile: true,
    });
    const ctx = {
      browser: context,
      context,
      binDir,
      baseUrl: null,
      waitFor,
      async newPage() {
        const page = await context.newPage();
        page.dialogs = [];
        page.on('dialog', async (dialog) => {
          page.dialogs.push(dialog.message());
          await dialog.accept();
        });
        return page;
      },
      async opens(page, title, action) {
        await action();
        await waitFor(async () => (await page.title()) === title, `the page "${title}"`);
        await page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
      },
      async replaced(page, action) {
        const body = await page.evaluateHandle(() => document.body);
        await action();
        await waitFor(() => body.evaluate((b) => !b.isConnected).catch(() => true), 'the page replaced');
        await page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function' &&
          !document.documentElement.classList.contains('ks-busy'));
        // The page's alerts come in a task after it is shown.
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      },
      async choose(page, select, description) {
        const value = await page.$eval(select, (list, d) => {
          const option = [...list.options].find((o) => o.text === d || o.text.endsWith(`=${d}`));
          return option ? option.value : null;
        }, description);
        assert.ok(value !== null, `${select} offers ${description}`);
        await page.selectOption(select, value);
      },
      async signIn(page, user = 'demo') {
        await page.goto(ctx.baseUrl);
        await page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
        const companies = await page.$$eval('#CompanyCB option', (options) => options.map((o) => o.textContent));
        if (companies.includes('Demo Construction')) await page.selectOption('#CompanyCB', { label: 'Demo Construction' });
        await page.fill('#UserIDEdit', user);
        await page.fill('#PasswordEdit', 'demo');
        await ctx.opens(page, 'Main Menu', () => page.click('#LoginBtn'));
      },
      async startHost(options) {
        const host = await startHost(options);
        hosts.push(host);
        ctx.baseUrl = host.baseUrl;
        return host;
      },
    };
    const journeyModule = await import(pathToFileURL(file).href);
    const journey = journeyModule.default;
    const limit = journeyModule.timeoutMs || JOURNEY_TIMEOUT_MS;
    if (typeof journey !== 'function') throw new Error('a journey exports a default async function');
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out after ${limit} ms`)), limit);
    });
    try {
      await Promise.race([journey(ctx), timeout]);
    } finally {
      clearTimeout(timer);
    }
  } finally {
    if (context) await context.close().catch(() => {});
    const failures = [];
    for (const host of hosts) {
      try { await host.stop(); } catch (error) { failures.push(error); }
    }
    fs.rmSync(profile, { recursive: true, force: true });
    if (failures.length) throw failures[0];
  }
}

async function main() {
  if (!fs.existsSync(CHROMIUM)) {
    if (inCI) {
      console.error(`browser journeys: ${CHROMIUM} is missing, and CI needs them`);
      process.exit(1);
    }
    console.log(`browser journeys skipped: ${CHROMIUM} is not installed`);
    process.exit(0);
  }
  const { chromium } = await import('playwright-core');
  const journeyDir = path.join(here, 'journeys');
  const files = fs.existsSync(journeyDir)
    ? fs.readdirSync(journeyDir)
      .filter((name) => name.endsWith('.mjs'))
      .filter((name) => onlyJourneys.length === 0 || onlyJourneys.includes(path.basename(name, '.mjs')))
      .sort()
      .map((name) => path.join(journeyDir, name))
    : [];
  let passed = 0;
  let failed = 0;
  for (const file of files) {
    const name = path.basename(file, '.mjs');
    const started = Date.now();
    try {
      await runJourney(file, chromium);
      passed += 1;
      console.log(`ok   ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      failed += 1;
      console.log(`FAIL ${name}: ${error && error.stack ? error.stack : error}`);
    }
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed > 0 ? 1 : 0);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
