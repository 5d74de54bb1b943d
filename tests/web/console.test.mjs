// The web console in headless Chromium against ostrel-desktop --headless,
// over the virtual readers of a real pcscd and the tag emulator. run-tests
// starts the virtual readers and passes the paths of the programs.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  CHROMIUM, Desktop, Emulator, chromium, freePort, waitFor, watchProblems,
} from './harness.mjs';

// The virtual readers of the three ACS models (vpcd gives each a second
// slot, " 00 01", which is listed too) and one that is no ACS reader.
const ACS_READERS = [
  'ACS ACR122U PICC Interface 00 00',
  'ACS ACR1252 1S CL Reader PICC 00 00',
  'ACS ACR1255U-J1 PICC 00 00',
];
const OTHER_READER = 'Virtual PCD 00 00';
const ACR122U_PORT = 35963;
const URL_WRITTEN = 'https://ostrel.example/console';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-console-'));

describe('web console', () => {
  let desktop;
  let emulator;
  let browser;
  let page;
  const problems = []; // script errors and refused content of the page

  before(async () => {
    desktop = new Desktop(work, await freePort(), await freePort());
    emulator = await Emulator.launch(['--port', String(ACR122U_PORT), '--reader', 'acr122u',
      '--tag', 'ntag215', '--absent']);
    await desktop.start();
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 900 } });
    page = await context.newPage();
    watchProblems(page, problems);
    await page.goto(`${desktop.console}/`);
  });

  after(async () => {
    await browser?.close();
    emulator?.quit();
    await desktop?.stop();
    desktop?.printLogOnFailure();
    fs.rmSync(work, { recursive: true, force: true });
  });

  test('serves its files with their types and a policy that allows only the API', async () => {
    const index = await fetch(`${desktop.console}/`);
    assert.equal(index.headers.get('content-type'), 'text/html; charset=utf-8');
    const policy = index.headers.get('content-security-policy');
    assert.match(policy, /default-src 'none'/);
    assert.match(policy, /script-src 'self'(;|$)/);
    assert.match(policy, new RegExp(`connect-src ${desktop.api} ws://127\\.0\\.0\\.1:\\d+(;|$)`));
    const script = await fetch(`${desktop.console}/js/main.js`);
    assert.equal(script.headers.get('content-type'), 'text/javascript; charset=utf-8');
    const config = await (await fetch(`${desktop.console}/js/config.js`)).text();
    assert.ok(config.includes(`apiBase = "${desktop.api}";`), config);
    assert.equal((await fetch(`${desktop.console}/nothing-here`)).status, 404);
  });

  async function listsTheAcsReaders() {
    const names = page.locator('.reader-list .reader-name');
    await waitFor('the three ACS readers', async () => {
      const listed = await names.allTextContents();
      return ACS_READERS.every((name) => listed.includes(name));
    });
    assert.ok(!(await names.allTextContents()).includes(OTHER_READER));
  }

  test('lists the three ACS readers', async () => {
    await listsTheAcsReaders();
    await page.getByRole('status').filter({ hasText: 'Live' }).waitFor();
  });

  test('a write-URL job built in the form succeeds on a tag, which then holds the URL', async () => {
    await page.getByRole('link', { name: /ACR122U PICC Interface 00 00/ }).click();
    await page.getByRole('link', { name: 'New job' }).click();
    await page.getByLabel('Job name').fill('Write the console URL');
    await page.getByLabel('Successful runs to finish').fill('2');
    await page.getByLabel('Command of the new step').selectOption('write_ndef');
    await page.getByRole('button', { name: 'Add step' }).click();
    await page.getByLabel('Web address', { exact: true }).fill(URL_WRITTEN);
    await page.getByRole('button', { name: 'Queue job' }).click();
    await page.getByText(/^Job “Write the console URL” queued\./).waitFor();

    await page.getByRole('link', { name: 'Runs' }).click();
    await page.getByText('No runs match.').waitFor();
    await emulator.command('present');
    const run = page.locator('.run').first();
    await run.locator('.badge-success').first().waitFor();
    assert.equal(await run.locator('h3').textContent(), 'Write the console URL');
    assert.equal(await run.locator('.result-message').textContent(), 'NDEF write success');
    // The tag is shown in the reader's field while it lies there.
    await page.locator('.field-panel .tag').getByText('NTAG215').waitFor();
    await emulator.command('remove');
    await page.locator('.field-panel').getByText('No tag. Lay a tag on the reader.').waitFor();

    const image = path.join(work, 'tag.bin');
    await emulator.command(`save ${image}`);
    const memory = fs.readFileSync(image);
    // A URI record: header D1, type length 1, payload length, "U", the
    // prefix code 04 for "https://" and the rest of the address.
    const rest = Buffer.from(URL_WRITTEN.slice('https://'.length));
    const record = Buffer.concat([Buffer.from([0xd1, 0x01, rest.length + 1, 0x55, 0x04]), rest]);
    assert.ok(memory.includes(record), 'the URI record is in the tag memory');
  });

  test('after switching to Russian the next run reports in Russian', async () => {
    await page.selectOption('#language', 'ru');
    await page.getByRole('heading', { name: 'Запуски' }).waitFor();
    await emulator.command('present');
    await waitFor('a second run', async () => (await page.locator('.run').count()) === 2);
    const newest = page.locator('.run').first();
    await newest.locator('.badge-success').first().waitFor();
    assert.equal(await newest.locator('.result-message').textContent(), 'Запись NDEF: успешно');
    await emulator.command('remove');
    // The job has had its two successful runs and is gone from the queue.
    await page.getByRole('link', { name: 'Очередь' }).click();
    await page.getByText(/^Заданий нет/).waitFor();
  });

  test('the runs view exports the runs of its reader and job as CSV', async () => {
    await page.selectOption('#language', 'en');
    await page.getByRole('link', { name: 'Runs' }).click();
    await waitFor('the two runs', async () => (await page.locator('.run').count()) === 2);
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Export' }).click(),
    ]);
    assert.match(download.suggestedFilename(), /^runs-\d{4}-\d\d-\d\d\.csv$/);
    const text = fs.readFileSync(await download.path(), 'utf8');
    const lines = text.replace(/^\uFEFF/, '').split('\r\n').filter((line) => line);
    assert.equal(lines[0], 'time,reader,job,tag_uid,product,status,steps,ndef');
    assert.equal(lines.length, 3, text);
    for (const line of lines.slice(1)) {
      // Oldest first, step messages in the console's language.
      assert.ok(line.includes(`,${ACS_READERS[0]},Write the console URL,`), line);
      assert.ok(line.endsWith(`,NTAG215,success,write_ndef (success): NDEF write success,${URL_WRITTEN}`), line);
    }
    assert.ok(lines[1] < lines[2], 'oldest first');
  });

  test('a binding error of the service is shown with its own texts under a translated heading', async () => {
    await page.selectOption('#language', 'en');
    await page.getByRole('link', { name: 'New job' }).click();
    await page.getByLabel('Job name').fill('No address');
    await page.getByLabel('Command of the new step').selectOption('write_ndef');
    await page.getByRole('button', { name: 'Add step' }).click();
    await page.getByLabel('Web address', { exact: true }).fill(URL_WRITTEN);
    // The console checks the address itself; what the service says about
    // one it misses is shown as the service put it.
    await page.route('**/jobs', async (route) => {
      const job = JSON.parse(route.request().postData());
      job.steps[0].params.message[0].data.url = '';
      await route.continue({ postData: JSON.stringify(job) });
    }, { times: 1 });
    await page.getByRole('button', { name: 'Queue job' }).click();
    const alert = page.locator('.builder [role="alert"]');
    await alert.waitFor();
    assert.equal(await alert.locator('.error-title').textContent(), 'Wrong data format');
    assert.match(await alert.locator('.error-info').textContent(), /Url field of Url type record should be not empty/);
  });

  test('a second console takes the live updates over, and the first can take them back', async () => {
    const second = await page.context().newPage();
    await second.goto(`${desktop.console}/`);
    await second.getByRole('status').filter({ hasText: 'Live' }).waitFor();
    const taken = page.getByRole('status').filter({ hasText: 'Another console window took over the live updates.' });
    await taken.waitFor();
    await taken.getByRole('button', { name: 'Take them back' }).click();
    await page.getByRole('status').filter({ hasText: /^Live/ }).waitFor();
    await second.getByRole('status').filter({ hasText: 'Another console window took over' }).waitFor();
    await second.close();
  });

  test('says when the live updates are lost and when they are back', async () => {
    await desktop.stop();
    await page.getByRole('status').filter({ hasText: /Live updates lost; reconnecting in \d+ s/ }).waitFor();
    await desktop.start();
    await page.getByRole('status').filter({ hasText: 'Live again: reconnected' }).waitFor({ timeout: 20000 });
    // The readers came back with the service.
    await listsTheAcsReaders();
  });

  test('the page met no script error and no refused content', () => {
    assert.deepEqual(problems, []);
  });
});
