// What the journeys of failed requests share: the database the host uses,
// the page's message, a reply lost after the server got the request, and a
// slow phone network.
import { execFileSync } from 'node:child_process';

// One value of a query on the test database (the host's own, named by the
// KS_TEST_PG_* settings that the test run exports).
export function sqlValue(query, ...params) {
  const env = {
    ...process.env,
    PGHOST: process.env.KS_TEST_PG_HOST || '127.0.0.1',
    PGPORT: process.env.KS_TEST_PG_PORT || '5432',
    PGDATABASE: process.env.KS_TEST_PG_DB || 'kestrane_test',
    PGUSER: process.env.KS_TEST_PG_USER || 'kestrane_app',
    PGPASSWORD: process.env.KS_TEST_PG_PASSWORD || '',
  };
  const args = ['-XAtq', '-v', 'ON_ERROR_STOP=1'];
  params.forEach((value, i) => args.push('-v', `p${i + 1}=${value}`));
  return execFileSync('psql', args, { env, input: query }).toString().trim();
}

// The failure message the page shows, or null.
export const message = (page) =>
  page.$eval('#ksMessage[role="alert"] p', (p) => p.textContent).catch(() => null);

export const idle = (page) =>
  page.waitForFunction(() => !document.documentElement.classList.contains('ks-busy'));

// The first request to urlPattern (a CDP pattern) that match(request)
// takes is sent as usual and answered by the server, and its reply is lost
// on the way back (the connection is reset). lost resolves when it was.
export async function loseReplyOnce(ctx, page, urlPattern, match = () => true) {
  const cdp = await ctx.context.newCDPSession(page);
  let lost;
  const done = new Promise((resolve) => { lost = resolve; });
  let spent = false;
  cdp.on('Fetch.requestPaused', async (event) => {
    if (!spent && match(event.request)) {
      spent = true;
      await cdp.send('Fetch.failRequest', { requestId: event.requestId, errorReason: 'ConnectionReset' });
      lost();
    } else {
      await cdp.send('Fetch.continueRequest', { requestId: event.requestId });
    }
  });
  await cdp.send('Fetch.enable', { patterns: [{ urlPattern, requestStage: 'Response' }] });
  return {
    lost: done,
    remove: async () => { await cdp.send('Fetch.disable'); await cdp.detach(); },
  };
}

// A phone on a weak mobile network: slow both ways, with latency.
export async function slowNetwork(ctx, page) {
  const cdp = await ctx.context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: 300, downloadThroughput: 60 * 1024, uploadThroughput: 30 * 1024,
  });
  return cdp;
}

// A field of a form-encoded POST body (a Playwright request, or a CDP one).
export function posted(request, name) {
  const body = (typeof request.postData === 'function' ? request.postData() : request.postData) || '';
  return new URLSearchParams(body).get(name);
}
