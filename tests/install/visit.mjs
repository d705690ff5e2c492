// A user of an installed host, as a browser's requests (no browser): signs
// in, then finds the stored files the deployment must keep.
//   node visit.mjs PORT COMPANY USER PASSWORD [files]
// "files": the report files of My Reports open as PDFs, and the pictures of
// the daily report 1001 (its thumbnails and, read back from the document
// store by the database, the pictures themselves) open as JPEGs.
import assert from 'node:assert/strict';

const [port, company, user, password, what] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const cookies = new Map();
let page = '';

const unescape = (text) => text.replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&lt;/g, '<')
  .replace(/&gt;/g, '>').replace(/&amp;/g, '&');
const meta = (name) => (page.match(new RegExp(`<meta name="${name}" content="([^"]*)"`)) || [])[1] || '';
const title = () => unescape((page.match(/<title>([^<]*)<\/title>/) || [])[1] || '');
// Runs of like regions come packed (data-ks-run); the runtime unpacks them.
const unpack = (text) => text.replace(/<div hidden data-ks-run='([^']*)'><\/div>/g, (_, json) => {
  const run = JSON.parse(unescape(json));
  return run.v.map((values) => run.s[0] + values.map((v, i) => v + run.s[i + 1]).join('')).join('');
});

async function request(path, form) {
  const headers = { Cookie: [...cookies].map(([k, v]) => `${k}=${v}`).join('; ') };
  if (form) headers['Content-Type'] = 'application/x-www-form-urlencoded';
  const reply = await fetch(base + path, {
    method: form ? 'POST' : 'GET', headers, redirect: 'manual',
    body: form ? new URLSearchParams(form).toString() : undefined,
  });
  for (const cookie of reply.headers.getSetCookie()) {
    const [pair] = cookie.split(';');
    const eq = pair.indexOf('=');
    cookies.set(pair.slice(0, eq).trim(), pair.slice(eq + 1));
  }
  return reply;
}

async function load(path = '/$/') {
  const reply = await request(path);
  assert.equal(reply.status, 200, `GET ${path}`);
  page = unpack(await reply.text());
}

const fields = (values) => [['ks_page', meta('ks-page')], ['ks_token', meta('ks-token')], ...Object.entries(values)];

async function submit(button, values) {
  const reply = await request('/$/', [...fields(values), [button, '']]);
  if (reply.status === 303) return load();
  assert.equal(reply.status, 200, `the submit of ${button}`);
  page = unpack(await reply.text());
}

// A click on a link that calls navigateFunc(word), as the runtime sends it.
async function action(word) {
  const field = page.includes('id="ACTION"') ? 'ACTION' : 'Action';
  const reply = await request('/$/event', [...fields({ [field]: word }), ['ks_event', 'click'], ['ks_sender', field]]);
  assert.equal(reply.status, 200, `the click on ${word}`);
  const text = await reply.text();
  if (reply.headers.get('x-ks-page')) {
    page = unpack(text);
    return;
  }
  const data = JSON.parse(unescape((text.match(/<div id="ksReplyData" hidden>(.*?)<\/div>/s) || [])[1] || '{}'));
  assert.ok(data.load, `the click on ${word} opens a page: ${JSON.stringify(data)}`);
  await load();
}

// The word of the link whose text is text.
const wordOf = (text) => {
  const m = page.match(new RegExp(`navigateFunc\\('([^']*)'\\);?"[^>]*>(?:<[^>]*>)*\\s*${text}\\s*<`));
  assert.ok(m, `a link "${text}" on ${title()}`);
  return m[1];
};

async function opens(pageTitle, step) {
  await step();
  assert.equal(title(), pageTitle);
}

async function file(href, type) {
  const reply = await request(new URL(unescape(href), `${base}/$/`).pathname);
  assert.equal(reply.status, 200, href);
  assert.equal(reply.headers.get('content-type'), type, href);
  const bytes = Buffer.from(await reply.arrayBuffer());
  const start = type === 'application/pdf' ? '%PDF-' : '\xff\xd8\xff';
  assert.equal(bytes.subarray(0, start.length).toString('latin1'), start, href);
}

await opens('Login', () => load('/'));
const option = [...page.matchAll(/<option value="([^"]*)"[^>]*>([^<]*)/g)].find(([, , text]) => unescape(text).trim() === company);
assert.ok(option, `the company "${company}" on the sign-in page`);
await opens('Main Menu', () => submit('LoginBtn', { CompanyCB: option[1], UserIDEdit: user, PasswordEdit: password }));

if (what === 'files') {
  await opens('Report List', () => action(wordOf('Reports')));
  await opens('My Reports', () => action('reportsButton'));
  const reports = [...page.matchAll(/<a href="([^"]*)"\s+target="_blank">/g)].map((m) => m[1]);
  assert.ok(reports.length > 0, 'My Reports lists report files');
  for (const href of reports) await file(href, 'application/pdf');

  await opens('Main Menu', () => action('homeButton'));
  await opens('Field Report List', () => action(wordOf('Field Reporting')));
  await opens('Daily Reports List', () => action(wordOf('Daily Reports')));
  await opens('Daily Reports', () => action('1001'));
  await opens('Job Pics', () => submit('JobsitePicturesBtn', {}));
  const thumbnails = [...page.matchAll(/<img class="ico" src="([^"]*)"/g)].map((m) => m[1]);
  assert.ok(thumbnails.length > 0, 'the daily report has pictures');
  for (const src of thumbnails) await file(src, 'image/jpeg');
  const first = page.match(/<li><a href="javascript:navigateFunc\('([^']*)'\);"><img class="ico"/);
  assert.ok(first, 'a picture to open');
  await opens('View Pictures', () => action(first[1]));
  const picture = (page.match(/<img[^>]*id="IWImage1"[^>]*src="([^"]*)"|<img[^>]*src="([^"]*)"[^>]*id="IWImage1"/) || []);
  assert.ok(picture[1] || picture[2], 'the picture view shows a picture');
  await file(picture[1] || picture[2], 'image/jpeg');
  console.log(`${user} of ${company}: ${reports.length} report file(s) and ${thumbnails.length} picture(s) found`);
} else {
  console.log(`${user} of ${company} signed in`);
}
