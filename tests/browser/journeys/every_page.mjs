// Walks every page of the application on a phone, as the demo users reach
// them: the login page, the main menu and each of its areas with their
// listings and records, the sections of a daily report, pictures, crews,
// reports, Quorvex, every time card and the end of a session. On each page
// it checks that the document does not scroll sideways, that no control is
// clipped at the card's edge and that the title bar's links and the check
// boxes are big enough to tap; it writes a screenshot (to $KS_SCREENSHOTS,
// else to screenshots/every_page beside the bin folder) and runs axe-core,
// printing the critical and serious findings by rule. It fails on any of
// these, except the findings on what the pages are given as it stands
// (PRESCRIBED below). KS_AXE_REPORT=1 only prints what it found.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const AXE = path.join(here, '..', '..', '..', 'node_modules', 'axe-core', 'axe.min.js');
const WIDTH = 360;
// Some 70 pages, each measured, photographed and checked.
export const timeoutMs = 600000;

// Findings on what the pages' descriptions fix as it stands: [rule, the
// element axe names, the pages where it stays]. The equipment page and the
// Quorvex list keep the empty document title their pages are given.
const PRESCRIBED = [
  ['document-title', 'html', /^(equipment|equipment-new|foreman-equipment|quorvex-list)$/],
];

function prescribed(rule, target, page) {
  return PRESCRIBED.some(([r, selector, pages]) => r === rule && target === selector && pages.test(page));
}

class Walk {
  constructor(ctx, page, folder) {
    this.ctx = ctx;
    this.page = page;
    this.folder = folder;
    this.pages = [];
    this.wide = [];
    this.cut = [];              // controls clipped at the card's edge
    this.small = [];            // tap targets under 40 x 40 px
    this.findings = new Map();  // rule -> {nodes, pages:Set}
    this.left = [];             // findings that fail the walk
    this.started = Date.now();
  }

  async ready() {
    await this.page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function' &&
      document.readyState === 'complete' && !document.documentElement.classList.contains('ks-busy'));
  }

  // Runs action, which loads another page (or, with same, answers in place),
  // waits for it and checks it under name.
  // A null name only waits (a page seen before).
  async go(name, action, { same = false, wait = null } = {}) {
    if (!same) await this.page.evaluate(() => { document.body.ksWalkOld = true; });
    await action();
    if (!same) {
      await this.page.waitForFunction(() => !document.body.ksWalkOld && window.htmx && typeof window.navigateFunc === 'function' &&
        document.readyState === 'complete', null, { timeout: 15000 });
    } else {
      await this.page.waitForTimeout(50);
    }
    await this.ready();
    if (wait) await this.page.waitForSelector(wait);
    if (name) await this.check(name);
  }

  async check(name) {
    const { page } = this;
    // Fonts and pictures in place before the measure and the shot.
    await page.evaluate(() => document.fonts.ready);
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    if (width > WIDTH) this.wide.push(`${name} (${width} px)`);
    // A control beyond the right edge must lie in a frame that scrolls
    // sideways; one clipped there cannot be reached.
    const cut = await page.evaluate((limit) => [...document.querySelectorAll(
      'input:not([type=hidden]), select, textarea, button, a[href], th, td')].filter((el) => {
      const box = el.getBoundingClientRect();
      if (!box.width || box.right <= limit + 1 || el.closest('[hidden], [style*="display:none"]')) return false;
      for (let p = el.parentElement; p; p = p.parentElement) {
        const style = getComputedStyle(p);
        if (/(auto|scroll)/.test(style.overflowX) && p.scrollWidth > p.clientWidth) return false;
        // A text cut short on purpose (an ellipsis) is no control cut off.
        if (style.textOverflow === 'ellipsis' && p.getBoundingClientRect().right <= limit + 1) return false;
      }
      return true;
    }).map((el) => el.id || el.tagName.toLowerCase()), WIDTH);
    if (cut.length) this.cut.push(`${name}: ${[...new Set(cut)].slice(0, 6).join(', ')}`);
    const small = await page.evaluate(() => [...document.querySelectorAll(
      '#backButton, #homeButton, #fwdButton, #fdwButton, label.ks-checkbox, .ks-my-reports small a, button.ks-sign')].filter((el) => {
      const box = el.getBoundingClientRect();
      return box.width > 0 && (box.width < 40 || box.height < 40);
    }).map((el) => `${el.id || el.textContent.trim() || el.className} ${Math.round(el.getBoundingClientRect().width)}x${Math.round(el.getBoundingClientRect().height)}`));
    if (small.length) this.small.push(`${name}: ${small.join(', ')}`);
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(this.folder, `${String(this.pages.length + 1).padStart(2, '0')}-${name}.png`), fullPage: true });
    if (!(await page.evaluate(() => Boolean(window.axe)))) await page.addScriptTag({ path: AXE });
    const violations = await page.evaluate(async () => {
      const result = await window.axe.run(document, { resultTypes: ['violations'] });
      return result.violations
        .filter((v) => v.impact === 'critical' || v.impact === 'serious')
        .map((v) => ({ id: v.id, targets: v.nodes.map((n) => String(n.target[n.target.length - 1])) }));
    });
    const here = [];
    for (const { id, targets } of violations) {
      const entry = this.findings.get(id) || { nodes: 0, pages: new Set() };
      entry.nodes += targets.length;
      entry.pages.add(name);
      this.findings.set(id, entry);
      for (const target of targets) {
        if (!prescribed(id, target, name)) here.push(`${id} ${target}`);
      }
    }
    if (here.length) this.left.push(`${name}: ${here.join(', ')}`);
    this.pages.push(name);
    if (process.env.KS_WALK_VERBOSE) console.log(`every_page: ${name} ${Date.now() - this.started} ms`);
  }

  report() {
    console.log(`every_page: ${this.pages.length} pages at ${WIDTH} px`);
    const rules = [...this.findings.entries()].sort((a, b) => b[1].nodes - a[1].nodes);
    if (!rules.length) console.log('every_page: no critical or serious axe finding');
    for (const [id, { nodes, pages }] of rules) console.log(`every_page: axe ${id}: ${nodes} nodes on ${pages.size} pages`);
    for (const name of this.wide) console.log(`every_page: scrolls sideways: ${name}`);
    for (const line of this.cut) console.log(`every_page: cut at the edge: ${line}`);
    for (const line of this.small) console.log(`every_page: small tap target: ${line}`);
    for (const line of this.left) console.log(`every_page: left: ${line}`);
  }
}

async function signIn(ctx, page, user) {
  const companies = await page.$$eval('#CompanyCB option', (options) => options.map((o) => o.textContent));
  if (companies.includes('Demo Construction')) await page.selectOption('#CompanyCB', { label: 'Demo Construction' });
  await page.fill('#UserIDEdit', user);
  await page.fill('#PasswordEdit', 'demo');
}

const menuEntry = (text) => `#HTMLContainer li.arrow > a:text-is("${text}")`;
const report = (pmid) => `#HTMLContainer li.arrow > a[href*="'${pmid}'"]`;

export default async function everyPage(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const folder = process.env.KS_SCREENSHOTS || path.join(ctx.binDir, '..', 'screenshots', 'every_page');
  fs.mkdirSync(folder, { recursive: true });
  for (const old of fs.readdirSync(folder)) if (old.endsWith('.png')) fs.rmSync(path.join(folder, old));
  const page = await ctx.newPage();
  const walk = new Walk(ctx, page, folder);
  const go = (name, action, options) => walk.go(name, action, options);
  const click = (selector) => () => page.click(selector);
  const back = () => page.click('#backButton');
  const home = async () => {
    await page.evaluate(() => { document.body.ksWalkOld = true; });
    await page.evaluate(() => window.navigateFunc('homeButton'));
    await page.waitForFunction(() => !document.body.ksWalkOld && document.title === 'Main Menu' && typeof window.navigateFunc === 'function');
    await walk.ready();
  };

  // ---------------------------------------------------------------- the demo user
  await page.goto(ctx.baseUrl);
  await walk.ready();
  await walk.check('login');
  await signIn(ctx, page, 'demo');
  await go('main-menu', click('#LoginBtn'));

  await go('customers', click(menuEntry('Customers')));
  await go('filter', click('#fdwButton'));
  assert.equal(await page.getAttribute('#FilterScopeEdit', 'enterkeyhint'), 'go');
  // Go on the phone's keyboard searches.
  await page.fill('#FilterScopeEdit', 'River');
  await go(null, () => page.press('#FilterScopeEdit', 'Enter'));
  assert.deepEqual(await page.$$eval('#HTMLContainer li.arrow > a', (links) => links.map((a) => a.textContent)),
    ['Riverside Medical Center']);
  await go('customer', click('#HTMLContainer li.arrow > a >> nth=0'));
  await home();
  await go('vendors', click(menuEntry('Vendors')));
  await go('vendor', click('#HTMLContainer li.arrow > a >> nth=0'));
  await home();
  await go('employees', click(menuEntry('Employees')));
  await go('employee', click('#HTMLContainer li.arrow > a >> nth=0'));
  await home();

  await go('field-reporting', click(menuEntry('Field Reporting')));
  await go('daily-reports', click(menuEntry('Daily Reports')));
  await go('daily-report-new', click('#fwdButton:text-is("New")'));
  await go(null, back);
  // Report 1001 of the demo data has a record in every section.
  await go('daily-report', click(report(1001)));
  for (const [name, button] of [['work-force', 'WorkForceBtn'], ['equipment', 'EquipmentBtn'],
    ['materials', 'MaterialsBtn'], ['weather', 'WeatherBtn'], ['visitors', 'VisitorsBtn']]) {
    await go(`${name}-list`, click(`#${button}`));
    await go(name, click('#HTMLContainer li.arrow > a >> nth=0'));
    await go(null, back);
    await go(`${name}-new`, click('#fwdButton:text-is("New")'));
    if (name === 'weather') {
      // A tap on a caption focuses its field; the units stand beside theirs.
      await page.tap('label[for="TempEdit"]');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'TempEdit');
      const [field, sign, unit] = await page.$$eval('#TempEdit, #TempEdit + .ks-sign, #TempEdit + .ks-sign + .ks-unit',
        (els) => els.map((e) => e.getBoundingClientRect().toJSON()));
      assert.ok(Math.abs(field.top - sign.top) < field.height && sign.left >= field.right, 'the sign beside its number');
      assert.ok(Math.abs(field.top - unit.top) < field.height && unit.left >= sign.right, 'the unit beside its number');
      const [hour, marker] = await page.$$eval('#HourCB, #AMPMCB', (els) => els.map((e) => e.getBoundingClientRect().top));
      assert.equal(hour, marker, 'the time on one line');
    }
    await go(null, back);
    await go(null, back);
  }

  // Production units of the demo user: task by task on the details page.
  await go('production-details', click('#ProductionUnitsBtn'));
  await page.selectOption('#cbxPhase', { index: 1 });
  await ctx.waitFor(() => page.isVisible('#IWBidItemRegion'), 'the bid items');
  await walk.ready();
  await page.click('#IWDBGrid1 tr[data-ks-row] a >> nth=0');
  await ctx.waitFor(() => page.isVisible('#IWTaskRegion'), 'the tasks');
  await walk.ready();
  await page.click('#IWDBGrid2 tr[data-ks-row] a >> nth=0');
  await ctx.waitFor(() => page.isVisible('#IWChangeRegion'), 'the change panel');
  await go('production-details-task', async () => {}, { same: true });
  await go(null, back);

  await go('pictures', click('#JobsitePicturesBtn'));
  await go('picture-upload', click('#fwdButton:text-is("New")'));
  await go(null, back);
  await go('picture-view', click('#HTMLContainer li > a >> nth=0'));
  await go(null, back);
  await go(null, back);

  await go('time-cards', click('#TimeCardsBtn'));
  await go('eight-row-card', click('#HTMLContainer a:has-text("Dist TC.")'));
  await go(null, back);
  await go('quick-card-of-report', click('#HTMLContainer li.doubleRow > a >> nth=0'));
  await go(null, back);
  await home();

  await go('field-reporting-crews', click(menuEntry('Field Reporting')));
  await go('crews', click(menuEntry('Crew Setup')));
  await go('crew-new', click('#fwdButton:text-is("New")'));
  await go(null, back);
  await go('crew-edit', click('#HTMLContainer li.arrow > a:text-is("Concrete Crew")'));
  await home();

  await go('report-groups', click(menuEntry('Reports')));
  await go('reports', click('#HTMLContainer li.arrow > a >> nth=0'));
  await go('report-generator', click('#HTMLContainer li.arrow > a >> nth=0'));
  await go(null, back);
  await go('my-reports', click('#fwdButton:text-is("Reports")'));
  await home();

  await go('quick-time-card', click(menuEntry('Quick Time Card')));
  await go('pending-time-cards', click('#fwdButton:text-is("Totals")'));
  await home();
  await go('weekly-time-card', click(menuEntry('Weekly Time Card')));
  // A row's job and phase stand in view above the days typed into.
  const week = await page.$$eval('#IWEquipment1, #IWPhase1, #IWHours11, #IWHours17', (els) =>
    els.map((e) => e.getBoundingClientRect().toJSON()));
  assert.ok(week.every((b) => b.left >= 0 && b.right <= 360), 'job, phase and every day of a row in view');
  await home();

  await go('quorvex-categories', click(menuEntry('Quorvex')));
  await go('quorvex-list', click('#HTMLContainer li.arrow > a >> nth=0'));
  await go('quorvex', click('#HTMLContainer li.arrow > a >> nth=0'));
  await home();

  // ---------------------------------------------------------------- the variants
  // A user who types the job of a new daily report and keeps multi-phase cards.
  // A new session: the cookie of the last one goes.
  const signOut = async () => {
    await ctx.context.clearCookies();
    await page.goto(ctx.baseUrl);
    await walk.ready();
  };
  await signOut();
  await signIn(ctx, page, 'fieldfmt');
  await go('fieldfmt-menu', click('#LoginBtn'));
  await go('fieldfmt-field-reporting', click(menuEntry('Field Reporting')));
  await go('fieldfmt-daily-reports', click(menuEntry('Daily Reports')));
  await go('fieldfmt-daily-report-new', click('#fwdButton:text-is("New")'));
  await go(null, back);
  await go('fieldfmt-daily-report', click('#HTMLContainer li.arrow > a >> nth=0'));

  // The foreman books production as unit transactions and equipment by phase.
  await signOut();
  await signIn(ctx, page, 'foreman');
  await go('foreman-menu', click('#LoginBtn'));
  await go('foreman-field-reporting', click(menuEntry('Field Reporting')));
  await go('foreman-daily-reports', click(menuEntry('Daily Reports')));
  await go('foreman-daily-report', click(report(1040)));
  await go('foreman-production-units', click('#ProductionUnitsBtn'));
  await go('foreman-production-unit', click('#HTMLContainer li.arrow > a >> nth=0'));
  await go(null, back);
  await go(null, back);
  await go('foreman-equipment-list', click('#EquipmentBtn'));
  await go('foreman-equipment', click('#fwdButton:text-is("New")'));

  // The grid foreman's multi-phase card, with its entries made.
  await signOut();
  await signIn(ctx, page, 'grid');
  await go('grid-menu', click('#LoginBtn'));
  await go('grid-field-reporting', click(menuEntry('Field Reporting')));
  await go('grid-daily-reports', click(menuEntry('Daily Reports')));
  await go('grid-daily-report', click(report(1081)));
  await go('multi-phase-card', click('#TimeCardsBtn'));
  await page.click('#IWReportType input');
  await walk.ready();
  await page.fill('#IWEmployeeEdit', '5=Grid Crew');
  await page.fill('#IWStartTime', '7 : 00 AM');
  await page.fill('#IWEndTime', '3 : 30 PM');
  await page.fill('#IWLunchStartTime', '12 : 00 PM');
  await page.fill('#IWLunchEndTime', '12 : 30 PM');
  const phases = await page.$$eval('#IWPhaseList option', (options) => options.filter((o) => o.value !== '-1').slice(0, 3).map((o) => o.value));
  await page.selectOption('#IWPhaseList', phases);
  await page.click('#IWCreateEntryImage');
  await page.waitForSelector('#gridRegion [id^="HoursTag"]');
  await go('multi-phase-entries', async () => {}, { same: true });
  // Typing into the last phase of an entry: its name, remaining hours and
  // row captions stay in view beside it.
  const lastHours = await page.$$eval('#region0 input[id^="hours0"]', (inputs) => inputs[inputs.length - 1].id);
  await page.tap(`#${lastHours}`);
  await page.keyboard.type('2');
  const inView = await page.evaluate((id) => {
    const onScreen = (el) => { const b = el.getBoundingClientRect(); return b.left >= 0 && b.right <= window.innerWidth && b.width > 0; };
    return ['lblName0', 'HoursTag0', 'lblTransCode0', id].map((name) => [name, onScreen(document.getElementById(name))]);
  }, lastHours);
  assert.deepEqual(inView.filter(([, shown]) => !shown), [], 'the entry\'s captions stay beside its last phase');
  const heights = await page.$$eval('#region0 input, #region0 select', (fields) => fields.filter((f) => f.offsetParent).map((f) => f.offsetHeight));
  assert.ok(Math.min(...heights) >= 40, `the entry's fields are at least 40 px tall (${Math.min(...heights)})`);
  await go('multi-phase-pending', click('#fwdButton:text-is("Totals")'));
  await signOut();

  // The third failed sign-in ends the session.
  for (let attempt = 0; attempt < 3; attempt += 1) {
    await signIn(ctx, page, 'demo');
    await page.fill('#PasswordEdit', 'wrong');
    await page.click('#LoginBtn');
    await walk.ready().catch(() => {});
    await page.waitForTimeout(300);
  }
  await walk.check('sign-in-refused');
  // In the application's look, with the way back to the sign-in page.
  await go('login-again', click('#ksTerminateMessage ~ a'));
  assert.equal(await page.title(), 'Login');
  const icon = await page.$eval('link[rel="icon"]', (link) => link.href);
  const iconReply = await page.request.get(icon);
  assert.equal(iconReply.status(), 200);
  assert.equal(iconReply.headers()['content-type'], 'image/png');

  walk.report();
  if (!process.env.KS_AXE_REPORT) {
    assert.deepEqual(walk.wide, [], 'no page scrolls sideways');
    assert.deepEqual(walk.cut, [], 'no control is cut at the edge');
    assert.deepEqual(walk.small, [], 'every tap target is at least 40 x 40 px');
    assert.deepEqual(walk.left, [], 'no critical or serious axe finding');
  }
}
