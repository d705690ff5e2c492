// A foreman on his phone sets up a crew: he creates it, adds two employees,
// removes one again and finally deletes the crew.
import assert from 'node:assert/strict';
import path from 'node:path';

export default async function crews(ctx) {
  await ctx.startHost({ library: path.join(ctx.binDir, 'libkestrane.so') });
  const page = await ctx.newPage();
  await page.setViewportSize({ width: 360, height: 740 });

  const ready = () => page.waitForFunction(() => window.htmx && typeof window.navigateFunc === 'function');
  const opens = (title, action) => ctx.opens(page, title, action);
  // Removing a member loads a fresh crew page: a read during the load finds nothing yet.
  const listed = () => page.$$eval('#HTMLContainer li.arrow > a', (links) => links.map((a) => a.textContent.trim()))
    .catch(() => []);

  await ctx.signIn(page);
  await opens('Field Report List', () => page.click('#HTMLContainer a:has-text("Field Reporting")'));
  await opens('Crews', () => page.click('#HTMLContainer a:has-text("Crew Setup")'));
  assert.ok((await listed()).includes('Concrete Crew'));

  await opens('Create Crew', () => page.click('#fwdButton:has-text("New")'));
  await page.fill('#CrewNameEdit', 'Phone Crew');
  await opens('Crews', () => page.click('#fwdButton:has-text("Save")'));
  assert.ok((await listed()).includes('Phone Crew'));

  await opens('Edit Crew', () => page.click('#HTMLContainer li.arrow > a:has-text("Phone Crew")'));
  assert.equal(await page.inputValue('#CrewNameEdit'), 'Phone Crew');
  await page.selectOption('#EmployeeLB', [{ label: 'Brooks, Daniel' }, { label: 'Garcia, Sofia' }]);
  await page.click('#AddMemberBtn');
  await ctx.waitFor(async () => (await listed()).length === 2, 'two members');
  await ready();
  assert.deepEqual(await listed(), ['Brooks, Daniel', 'Garcia, Sofia']);
  await page.screenshot({ path: path.join(ctx.binDir, 'crew-page-360.png'), fullPage: true });

  await page.click('#HTMLContainer li.arrow > a:has-text("Brooks, Daniel")');
  await ctx.waitFor(async () => (await listed()).length === 1, 'one member left');
  await ready();
  assert.ok(page.dialogs.includes('Select OK to remove this member from the crew'));
  assert.deepEqual(await listed(), ['Garcia, Sofia']);

  await opens('Crews', () => page.click('#fwdButton:has-text("Delete Crew")'));
  assert.ok(page.dialogs.includes('Delete this crew?'));
  assert.ok(!(await listed()).includes('Phone Crew'));
}
