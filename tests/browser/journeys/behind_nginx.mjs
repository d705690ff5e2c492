// Debian's nginx in front of the host, set up as the README's proxy example
// (plain HTTP here), serving the application at the root and under
// /kestrane/: sign in, Logout lands on the application's own ended page at
// the address the phone used, and "Sign in again" leads back to the login
// page of the same site. The second round runs on a slow network. In front
// of a host that does not trust it, nginx's sign-in gets a page that tells
// what to set.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const NGINX = '/usr/sbin/nginx';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The README's location block, for the host at hostPort.
function location(where, upstream, prefix) {
  return `
    location ${where} {
      proxy_pass ${upstream};
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      include /etc/nginx/proxy_params;
      proxy_set_header X-Forwarded-Host $host:$server_port;
      proxy_set_header X-Forwarded-Prefix "${prefix}";
      proxy_read_timeout 300s;
    }`;
}

// nginx on a loopback port of its own, every file it writes in folder.
async function startNginx(ctx, folder, port, hostPort) {
  const conf = path.join(folder, 'nginx.conf');
  fs.writeFileSync(conf, `
worker_processes 1;
daemon off;
pid ${folder}/nginx.pid;
error_log ${folder}/error.log;
events { worker_connections 128; }
http {
  access_log off;
  client_body_temp_path ${folder}/client_body;
  proxy_temp_path ${folder}/proxy;
  fastcgi_temp_path ${folder}/fastcgi;
  uwsgi_temp_path ${folder}/uwsgi;
  scgi_temp_path ${folder}/scgi;
  server {
    listen 127.0.0.1:${port};
    server_name localhost;
    client_max_body_size 64m;
    ${location('/', `http://127.0.0.1:${hostPort}`, '')}
    ${location('/kestrane/', `http://127.0.0.1:${hostPort}/`, '/kestrane')}
  }
}
`);
  const child = spawn(NGINX, ['-p', folder, '-c', conf, '-e', path.join(folder, 'error.log')],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  let exited = false;
  child.on('exit', () => { exited = true; });
  const log = () => output + (fs.existsSync(path.join(folder, 'error.log'))
    ? fs.readFileSync(path.join(folder, 'error.log'), 'utf8') : '');
  await ctx.waitFor(async () => {
    if (exited) throw new Error(`nginx did not start:\n${log()}`);
    try {
      await fetch(`http://127.0.0.1:${port}/files/`, { signal: AbortSignal.timeout(1000) });
      return true;
    } catch {
      return false;
    }
  }, 'nginx to answer', 20000);
  return {
    log,
    stop: () => new Promise((resolve) => {
      if (exited) { resolve(); return; }
      child.on('exit', resolve);
      child.kill('SIGQUIT');
    }),
  };
}

export default async function behindNginx(ctx) {
  if (!fs.existsSync(NGINX)) {
    if (process.env.CI) throw new Error(`${NGINX} is missing, and CI needs it`);
    console.log(`behind_nginx skipped: ${NGINX} is not installed`);
    return;
  }
  const host = await ctx.startHost({
    library: path.join(ctx.binDir, 'libkestrane.so'),
    args: ['--trusted-proxies', '127.0.0.1'],
  });
  // Workers run as nobody when nginx starts as root: they must reach the folder.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ks-nginx-'));
  fs.chmodSync(folder, 0o755);
  const port = await freePort();
  const nginx = await startNginx(ctx, folder, port, host.port);
  const site = `http://127.0.0.1:${port}/`;
  const shots = process.env.KS_SCREENSHOTS;
  try {
    for (const [prefix, slow] of [['', false], ['kestrane/', true]]) {
      const application = new URL(prefix, site).href;
      const page = await ctx.newPage();
      if (slow) {
        const cdp = await page.context().newCDPSession(page);
        await cdp.send('Network.enable');
        await cdp.send('Network.emulateNetworkConditions',
          { offline: false, latency: 400, downloadThroughput: 40000, uploadThroughput: 20000 });
      }
      ctx.baseUrl = application;
      await ctx.signIn(page);
      const cookies = await page.context().cookies(application);
      assert.equal(cookies.find((c) => c.name === 'KSSESSION').path, `/${prefix}`);

      await page.tap('#HTMLContainer a:has-text("Logout")');
      await ctx.waitFor(() => page.url() === `${application}files/timeout.html`,
        `the ended page under ${application}, not ${page.url()}`, 20000);
      await page.waitForSelector('a.ks-button:has-text("Sign in again")');
      assert.match(await page.textContent('body'), /Your session has ended\./);
      if (shots) await page.screenshot({ path: path.join(shots, `ended-${slow ? 'slow' : 'root'}.png`) });

      await page.tap('a.ks-button:has-text("Sign in again")');
      await ctx.waitFor(async () => page.url() === application && (await page.title()) === 'Login',
        `the login page of ${application}, not ${page.url()}`, 20000);
      await page.waitForSelector('#LoginBtn');
      assert.deepEqual(page.dialogs, []);
      await page.close();
    }
    await untrustedProxy(ctx, shots);
  } catch (error) {
    error.message += `\nnginx:\n${nginx.log()}\nhost:\n${host.output()}`;
    throw error;
  } finally {
    await nginx.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// A host started without --trusted-proxies drops nginx's forwarded host, so
// every post fails its Origin check: the phone shows a page of its width
// that names the option.
async function untrustedProxy(ctx, shots) {
  const host = await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ks-nginx-'));
  fs.chmodSync(folder, 0o755);
  const port = await freePort();
  const nginx = await startNginx(ctx, folder, port, host.port);
  try {
    const page = await ctx.newPage();
    await page.goto(`http://127.0.0.1:${port}/`);
    await page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
    await page.selectOption('#CompanyCB', { label: 'Demo Construction' });
    await page.fill('#UserIDEdit', 'demo');
    await page.fill('#PasswordEdit', 'demo');
    await page.tap('#LoginBtn');
    await ctx.waitFor(async () => (await page.title().catch(() => '')) === 'Forbidden',
      `the Forbidden page, not ${await page.title().catch(() => '')}`, 20000);
    assert.match(await page.textContent('body'), /--trusted-proxies/);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 360), 'the page fits 360 px');
    if (shots) await page.screenshot({ path: path.join(shots, 'untrusted-proxy.png') });
    await page.close();
  } catch (error) {
    error.message += `\nnginx:\n${nginx.log()}\nhost:\n${host.output()}`;
    throw error;
  } finally {
    await nginx.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}
