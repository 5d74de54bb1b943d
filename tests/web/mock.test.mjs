// The web console in headless Chromium against ostrel-desktop --headless
// --mock: the simulated readers, "ACR1252U-M1 PICC 1" with an NTAG216 that
// carries https://example.com and "ACR122U" with a factory-fresh NTAG203.
// Every cycle of 8 s both tags are laid on for 2 s, taken away, and the
// ACR122U is detached for 2 s; the tags keep their memory from visit to
// visit.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  CHROMIUM, Desktop, WEB_ROOT, chromium, freePort, sleep, waitFor, watchProblems,
} from './harness.mjs';

const READER_A = 'ACR1252U-M1 PICC 1';
const READER_B = 'ACR122U';
const CYCLE_MS = 8000;
const URL_WRITTEN = 'https://ostrel.example/console';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-console-mock-'));

// Every call of h() in the console's scripts, with the text of its second
// argument's start: attributes come from object literals written there.
function hCalls() {
  const calls = [];
  for (const file of fs.readdirSync(path.join(WEB_ROOT, 'js')).filter((f) => f.endsWith('.js'))) {
    const text = fs.readFileSync(path.join(WEB_ROOT, 'js', file), 'utf8')
      .replace(/^\s*\/\/.*$/gm, (line) => ' '.repeat(line.length));
    const re = /(?<![\w$.])h\(/g;
    let m;
    while ((m = re.exec(text))) {
      // Its definition, and its name in messages.
      if (/function\s*$/.test(text.slice(0, m.index)) || text[re.lastIndex] === ')') continue;
      // Skips the first argument, minding brackets and quoted text.
      let i = re.lastIndex;
      let depth = 0;
      let quote = null;
      for (; i < text.length; i += 1) {
        const c = text[i];
        if (quote) {
          if (c === '\\') i += 1;
          else if (c === quote) quote = null;
        } else if (c === '\'' || c === '"' || c === '`') quote = c;
        else if ('([{'.includes(c)) depth += 1;
        else if (')]}'.includes(c)) {
          if (depth === 0) break;
          depth -= 1;
        } else if (c === ',' && depth === 0) break;
      }
      const line = text.slice(0, m.index).split('\n').length;
      calls.push({ where: `${file}:${line}`, second: text[i] === ',' ? text.slice(i + 1).trimStart().slice(0, 20) : ')' });
    }
  }
  return calls;
}

describe('web console over the simulated readers', () => {
  let desktop;
  let browser;
  let context;
  let page;
  const problems = [];

  // The readers as the service lists them: name -> id.
  async function readerIds() {
    return new Map((await desktop.call('GET', '/adapters')).map((a) => [a.name, a.adapter_id]));
  }

  async function idOf(name) {
    let id;
    await waitFor(`${name} to be attached`, async () => {
      id = (await readerIds()).get(name);
      return Boolean(id);
    }, CYCLE_MS * 2);
    return id;
  }

  async function openReader(name, section = 'queue') {
    await page.getByRole('link', { name: 'Readers', exact: true }).click();
    await page.locator('.reader-items a').filter({ hasText: name }).click({ timeout: CYCLE_MS * 2 });
    await page.locator('.reader-detail h1').filter({ hasText: name }).waitFor();
    const tabs = { queue: 'Queue', 'new-job': 'New job', runs: 'Runs' };
    await page.locator('.tabs').getByRole('link', { name: tabs[section] }).click();
  }

  async function deleteAllJobs(name) {
    await desktop.call('DELETE', `/adapters/${await idOf(name)}/jobs`);
  }

  // Queues a job on the ACR122U and gives its finished run. The reader is
  // detached every cycle, and a service that gives it a new id when it is
  // back leaves a job behind under the old one: the job is queued right
  // after the reader is back, before its tag comes.
  async function runOnReaderB(job) {
    let id = null;
    let gone = false;
    await waitFor(`${READER_B} to be detached and back`, async () => {
      const ids = await readerIds();
      if (!ids.has(READER_B)) gone = true;
      else if (gone) id = ids.get(READER_B);
      return id !== null;
    }, CYCLE_MS * 2);
    await desktop.call('POST', `/adapters/${id}/jobs`, job);
    let run;
    await waitFor(`a run of ${job.job_name}`, async () => {
      const runs = await desktop.call('GET', `/adapters/${id}/runs?limit=5`);
      run = runs.Items.find((r) => r.job_name === job.job_name && r.status !== 'started');
      return Boolean(run);
    }, CYCLE_MS);
    return run;
  }

  // The path of the focused element: its data-focus name and the data-key
  // values around it.
  const focused = () => page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    const keys = [];
    for (let node = el; node; node = node.parentElement) if (node.dataset?.key) keys.unshift(node.dataset.key);
    return [...keys, el.dataset.focus || el.tagName].join('/');
  });

  // The texts of the errors shown next to fields.
  const fieldErrors = () => page.locator('.builder .field-error:not([hidden]):not(.form-error)').allTextContents();

  before(async () => {
    desktop = new Desktop(work, await freePort(), await freePort(), { mock: true });
    await desktop.start();
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
    context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 900 } });
    page = await context.newPage();
    watchProblems(page, problems);
    await page.goto(`${desktop.console}/`);
  });

  after(async () => {
    await browser?.close();
    await desktop?.stop();
    desktop?.printLogOnFailure();
    fs.rmSync(work, { recursive: true, force: true });
  });

  test('attributes come from the console\'s own code: service values stay text', async () => {
    const calls = hCalls();
    assert.ok(calls.length > 100, `found only ${calls.length} calls of h()`);
    const loose = calls.filter((c) => !/^(null\b|\{)/.test(c.second));
    assert.deepEqual(loose, [], 'every h() call names its attributes as null or an object literal');

    // An event whose fields are objects where the console expects text.
    await desktop.call('POST', '/events', {
      name: 'job_submited',
      data: { job_name: { onanimationstart: 'document.title="owned"', id: 'main' }, status: { class: 'x' } },
    });
    await page.getByRole('link', { name: 'Event log' }).click();
    const item = page.locator('.event[data-name="job_submited"]').first();
    await item.waitFor();
    assert.match(await item.locator('.event-summary').textContent(), /\[object Object\]/);
    assert.equal(await page.locator('[onanimationstart]').count(), 0);
    assert.equal(await page.locator('#main').count(), 1);
  });

  test('a newcomer writes a web address to a simulated tag and sees it read back', async () => {
    await page.getByRole('link', { name: 'Readers' }).click();
    await page.getByRole('link', { name: new RegExp(READER_A) }).click();
    await page.getByRole('link', { name: 'New job' }).click();
    await page.getByLabel('Job name').fill('Write the console URL');
    assert.equal(await page.getByLabel('Failed runs in a row that stop the job').inputValue(), '3');
    await page.getByLabel('Command of the new step').selectOption('write_ndef');
    await page.getByRole('button', { name: 'Add step' }).click();
    await page.getByLabel('Web address', { exact: true }).fill(URL_WRITTEN);
    await page.locator('.message-size').filter({ hasText: /^Message size: 27 (of 870 bytes that the NTAG216 holds|bytes)/ }).waitFor();
    await page.getByRole('button', { name: 'Queue job' }).click();
    await page.getByText(/^Job “Write the console URL” queued\./).waitFor();
    // The form starts a new job.
    assert.equal(await page.getByLabel('Job name').inputValue(), '');
    assert.equal(await page.locator('.builder .step').count(), 0);

    await page.getByRole('link', { name: 'Runs' }).click();
    const run = page.locator('.run').filter({ hasText: 'Write the console URL' }).first();
    await run.locator('.card-head .badge-success').waitFor({ timeout: CYCLE_MS * 2 });
    assert.equal(await run.locator('.result-message').textContent(), 'NDEF write success');
    // On its next visit the tag shows what it holds now.
    const record = page.locator('.field-panel .record').filter({ hasText: URL_WRITTEN });
    await record.waitFor({ timeout: CYCLE_MS * 2 });
    assert.equal(await record.locator('.record-kind').textContent(), 'Web address (URL)');
    const link = record.getByRole('link', { name: URL_WRITTEN });
    assert.equal(await link.getAttribute('href'), URL_WRITTEN);
    assert.equal(await link.getAttribute('target'), '_blank');
    assert.match(await link.getAttribute('rel'), /noopener/);
    assert.equal(await page.locator('.field-panel .ndef-access').textContent(), 'Writable · Message: 27 of 870 bytes');
    assert.equal(await page.locator('.field-panel .tag').getByText('NTAG216').count(), 1);
    if (process.env.OSTREL_CONSOLE_SCREENSHOT) {
      await page.screenshot({ path: process.env.OSTREL_CONSOLE_SCREENSHOT });
    }
  });

  test('the tag in the field shows its records, size and capacity', async () => {
    await page.getByRole('link', { name: new RegExp(READER_B) }).click();
    const panel = page.locator('.field-panel');
    await panel.locator('.tag').getByText('NTAG203').waitFor({ timeout: CYCLE_MS * 2 });
    assert.equal(await panel.locator('.ndef-access').textContent(), 'Writable · Message: 3 of 137 bytes');
    assert.equal(await panel.getByText('No records.').count(), 1);
  });

  test('the form checks every field next to it, in the page\'s language, and queues nothing wrong', async () => {
    await openReader(READER_A, 'new-job');
    await page.getByLabel('Successful runs to finish').fill('-1');
    await page.getByLabel('Expire after').fill('0');
    await page.getByLabel('Failed runs in a row that stop the job').fill('2.5');
    const add = async (command) => {
      await page.getByLabel('Command of the new step').selectOption(command);
      await page.getByRole('button', { name: 'Add step' }).click();
    };
    await add('set_password');
    await page.getByLabel('Password (hex)').fill('11 22 33');
    await add('write_ndef');
    await page.getByLabel('Web address', { exact: true }).fill('not a url');
    const record = async (kind) => {
      await page.getByLabel('Kind of the new record').selectOption(kind);
      await page.getByRole('button', { name: 'Add record' }).click();
    };
    await record('geo');
    await page.getByLabel('Latitude').fill('abc');
    await page.getByLabel('Longitude').fill('200');
    await record('vcard');
    await page.getByLabel('First name').fill('Ivan');
    await page.getByLabel('Email').fill('ivan');
    await page.getByLabel('Mobile phone').fill('call me');
    await record('mime');
    await page.getByLabel('MIME type').fill('texthtml');
    await record('aar');
    await page.getByLabel('Android package name').fill('app');
    await record('raw');
    await page.getByLabel('Payload').fill('01 02');
    await record('uri');
    await page.getByLabel('URI', { exact: true }).fill('example.com');
    await record('text');
    await page.getByLabel('Text', { exact: true }).fill('x'.repeat(9000));
    await page.locator('.message-size.too-large').waitFor();
    await page.getByRole('button', { name: 'Queue job' }).click();

    const english = [
      'Fill in this field.',
      'Enter 0 or more.',
      'Enter a whole number.',
      'Enter a number of seconds greater than 0.',
      'Enter exactly 4 bytes: eight hex digits, e.g. 12 34 56 78.',
      'Enter a web address with its scheme, e.g. https://example.com.',
      'Enter a latitude from -90 to 90 degrees, e.g. 55.7558.',
      'Enter a longitude from -180 to 180 degrees, e.g. 37.6173.',
      'Enter an e-mail address such as name@example.com.',
      'Enter a phone number: digits, with + ( ) - . and blanks if you like.',
      'Enter a MIME type as type/subtype, e.g. text/plain.',
      'Enter an Android package name such as com.example.app.',
      'A record with TNF 1 (Well-Known) needs a record type.',
      'Enter a URI with its scheme, e.g. mailto:info@example.com.',
    ];
    const shown = await fieldErrors();
    const tooLarge = shown.filter((text) => /^The message has \d+ bytes, but the NTAG216 holds at most 868\.$/.test(text));
    assert.equal(tooLarge.length, 1, shown.join(' | '));
    assert.deepEqual(shown.filter((text) => !tooLarge.includes(text)).sort(), [...english].sort());
    await page.getByText('Correct the 15 marked fields first: the job was not queued.').waitFor();
    // The keyboard is on the first field to mend, which says what is wrong.
    assert.equal(await focused(), 'name');
    const described = await page.getByLabel('Job name').getAttribute('aria-describedby');
    assert.equal(await page.locator(`[id="${described.split(' ').pop()}"]`).textContent(), 'Fill in this field.');

    await page.selectOption('#language', 'ru');
    await page.getByRole('heading', { name: 'Новое задание' }).waitFor();
    const russian = await fieldErrors();
    assert.equal(russian.length, shown.length);
    for (const text of ['Заполните это поле.', 'Введите ровно 4 байта: восемь шестнадцатеричных цифр, например 12 34 56 78.',
      'Введите веб-адрес со схемой, например https://example.com.', 'Введите широту от -90 до 90 градусов, например 55.7558.',
      'Записи с TNF 1 (Well-Known) нужен тип записи.']) {
      assert.ok(russian.includes(text), `${text} in ${russian.join(' | ')}`);
    }
    assert.ok(russian.some((text) => /^В сообщении \d+ байт, а NTAG216 вмещает не больше 868\.$/.test(text)));
    await page.selectOption('#language', 'en');
    await page.getByRole('heading', { name: 'New job' }).waitFor();
    assert.equal((await desktop.call('GET', `/adapters/${await idOf(READER_A)}/jobs`)).Total, 0);

    // Mended, field by field: each error goes as soon as its field is right.
    await page.getByLabel('Job name').fill('Read twice');
    assert.ok(!(await fieldErrors()).includes('Fill in this field.'));
  });

  test('after queueing the form starts anew; "Queue another like this" brings the job back', async () => {
    await openReader(READER_A, 'new-job');
    // The draft of the last test is still here: start from scratch, once the
    // form shows it.
    await page.locator('.builder .step').first().waitFor();
    for (let n = await page.locator('.builder .step').count(); n > 0; n -= 1) {
      await page.locator('.builder .step').first().getByRole('button', { name: /^Remove Step/ }).click();
    }
    await page.getByText('No steps yet. Add the first one below.').waitFor();
    await page.getByLabel('Job name').fill('Dump');
    // Repeat 0: the job stays queued while it runs on the tag's visits.
    await page.getByLabel('Successful runs to finish').fill('0');
    await page.getByLabel('Expire after').fill('60');
    await page.getByLabel('Failed runs in a row that stop the job').fill('3');
    await page.getByLabel('Command of the new step').selectOption('get_dump');
    await page.getByRole('button', { name: 'Add step' }).click();
    await page.getByRole('button', { name: 'Queue job' }).click();
    const queued = page.locator('.builder .queued');
    await queued.getByText(/^Job “Dump” queued\./).waitFor();
    assert.ok(await queued.evaluate((el) => el === document.activeElement), 'the keyboard is on the message');
    assert.equal(await page.getByLabel('Job name').inputValue(), '');
    assert.equal(await page.locator('.builder .step').count(), 0);

    // The job comes back when asked for, and is queued again.
    await queued.getByRole('button', { name: 'Queue another like this' }).click();
    assert.equal(await page.getByLabel('Job name').inputValue(), 'Dump');
    assert.equal(await page.getByLabel('Expire after').inputValue(), '60');
    assert.equal(await focused(), 'name');
    assert.equal(await page.locator('.builder .step h3').textContent(), 'Step 1: Memory dump');
    await page.getByRole('button', { name: 'Queue job' }).click();
    await queued.getByText(/^Job “Dump” queued\./).waitFor();
    // Queue pressed again on the new, empty form queues nothing.
    await page.getByRole('button', { name: 'Queue job' }).click();
    await page.getByText('Correct the marked field first: the job was not queued.').waitFor();

    const jobs = await desktop.call('GET', `/adapters/${await idOf(READER_A)}/jobs`);
    assert.equal(jobs.Total, 2);
    for (const job of jobs.Items) {
      assert.equal(job.job_name, 'Dump');
      assert.equal(job.expire_after, 60);
      assert.equal(job.max_errors, 3);
      assert.deepEqual(job.steps.map((step) => step.command), ['get_dump']);
    }
    await deleteAllJobs(READER_A);
  });

  test('the queue is in run order, and the keyboard keeps its place through activate, delete and Esc', async () => {
    const id = await idOf(READER_A);
    await deleteAllJobs(READER_A);
    // Jobs without steps succeed on every tag; repeat 0 keeps them queued.
    for (const name of ['First', 'Second', 'Third', 'Fourth']) {
      await desktop.call('POST', `/adapters/${id}/jobs`, { job_name: name, repeat: 0, expire_after: 60, steps: [] });
      await sleep(5);
    }
    await openReader(READER_A, 'queue');
    const names = () => page.locator('.job h3').allTextContents();
    await waitFor('the four jobs', async () => (await names()).length === 4);
    assert.deepEqual(await names(), ['First', 'Second', 'Third', 'Fourth']);
    await page.getByRole('button', { name: 'Make “Third” the active job' }).click();
    await waitFor('Third to run first', async () =>
      JSON.stringify(await names()) === JSON.stringify(['Third', 'First', 'Second', 'Fourth']));
    assert.equal(await page.locator('.job').first().getAttribute('data-status'), 'active');
    // The button went with the job's pending state: the keyboard is on the
    // next control, not on the page.
    assert.notEqual(await focused(), 'body');

    // Esc in the dialog, while a live update redraws the queue behind it.
    const job = (name) => page.locator('.job').filter({ has: page.locator('h3', { hasText: new RegExp(`^${name}$`) }) });
    const second = job('Second');
    await second.getByRole('button', { name: 'Delete the job “Second”' }).focus();
    const secondId = await second.getAttribute('data-key');
    await page.keyboard.press('Enter');
    await page.locator('dialog#confirm[open]').waitFor();
    await desktop.call('POST', `/adapters/${id}/jobs`, { job_name: 'Fifth', repeat: 0, expire_after: 60, steps: [] });
    await waitFor('the queue to show Fifth', async () => (await names()).includes('Fifth'));
    await page.keyboard.press('Escape');
    // The dialog's close event, which puts the keyboard back, comes after
    // the key.
    let now;
    await waitFor(`the keyboard back on ${secondId}/delete`, async () => {
      now = await focused();
      return now === `${secondId}/delete`;
    }).catch((err) => assert.fail(`${err.message}; the keyboard is on ${now}`));

    // Deleting moves the keyboard to the neighbour, the next job's button.
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await waitFor('Second to go', async () => !(await names()).includes('Second'));
    await sleep(500); // the reload that the job_deleted event brings
    const fourthId = await job('Fourth').getAttribute('data-key');
    assert.equal(await focused(), `${fourthId}/activate`);
    await deleteAllJobs(READER_A);
  });

  test('live updates leave the keyboard where it is', async () => {
    await openReader(READER_A, 'queue');
    const link = page.locator('.reader-items li').filter({ hasText: READER_A }).getByRole('link');
    await link.focus();
    // A whole cycle: tags come and go, the other reader goes and comes.
    await sleep(CYCLE_MS + 500);
    assert.equal(await focused(), `${READER_A}/reader`);

    await page.getByRole('link', { name: 'Event log' }).click();
    await page.getByLabel('Event', { exact: true }).focus();
    const before = await page.locator('.event').first().getAttribute('data-key');
    await waitFor('new events', async () => (await page.locator('.event').first().getAttribute('data-key')) !== before,
      CYCLE_MS);
    assert.equal(await focused(), 'name-filter');
    const key = await page.locator('.event').nth(2).getAttribute('data-key');
    await page.locator('.event').nth(2).locator('summary').focus();
    const keys = () => page.locator('.event').evaluateAll((items) => items.map((item) => item.dataset.key));
    await waitFor('more events above it', async () => (await keys()).indexOf(key) > 2, CYCLE_MS);
    assert.equal(await focused(), `${key}/details`);
  });

  test('a job half built is kept while its reader is detached and back', async () => {
    await openReader(READER_B, 'new-job');
    await page.getByLabel('Job name').fill('Kept across a detach');
    await page.getByLabel('Command of the new step').selectOption('read_ndef');
    await page.getByRole('button', { name: 'Add step' }).click();
    await page.getByLabel('Job name').focus();
    const away = page.getByText(`${READER_B} is detached. This page shows it again as soon as it is back.`);
    await away.waitFor({ timeout: CYCLE_MS * 2 });
    assert.equal(await page.getByLabel('Job name').inputValue(), 'Kept across a detach');
    await away.waitFor({ state: 'detached', timeout: CYCLE_MS });
    await page.locator('.reader-detail h1').filter({ hasText: READER_B }).waitFor();
    assert.equal(await page.getByLabel('Job name').inputValue(), 'Kept across a detach');
    assert.equal(await page.locator('.builder .step h3').textContent(), 'Step 1: Read NDEF message');
    assert.equal(await focused(), 'name');
    assert.equal(new URL(page.url()).hash, `#/readers/${await idOf(READER_B)}/new-job`);
  });

  test('a page loaded while a reader goes and comes lists exactly the readers there are', async () => {
    // The reader list comes late: the ACR122U is detached and attached
    // again before the page has it.
    const slow = await context.newPage();
    watchProblems(slow, problems);
    await slow.route(/\/adapters$/, async (route) => {
      // A list taken while the ACR122U is attached, which is old news by
      // the time the page gets it.
      let response;
      for (;;) {
        response = await route.fetch();
        if ((await response.json()).some((adapter) => adapter.name === READER_B)) break;
        await sleep(200);
      }
      await sleep(CYCLE_MS + 500);
      await route.fulfill({ response });
    });
    await slow.goto(`${desktop.console}/#/readers/${await idOf(READER_A)}/queue`);
    const listed = () => slow.locator('.reader-items a').evaluateAll((links) =>
      links.map((a) => `${a.querySelector('.reader-name').textContent} ${decodeURIComponent(a.hash.split('/')[2])}`));
    await slow.locator('.reader-items a').first().waitFor({ timeout: CYCLE_MS * 2 });
    // Every reader listed is there, with its id, once the list has settled;
    // the same again a cycle later.
    for (let round = 0; round < 2; round += 1) {
      await waitFor('the list to match the service', async () => {
        const onPage = (await listed()).sort();
        const service = [...await readerIds()].map(([name, id]) => `${name} ${id}`).sort();
        return JSON.stringify(onPage) === JSON.stringify(service) && onPage.length === 2;
      }, CYCLE_MS * 2);
      if (round === 0) await sleep(CYCLE_MS / 2);
    }
    assert.equal(await slow.locator('.reader-detail h1').textContent(), READER_A);
    assert.equal(await slow.locator('.reader-detail .error-box').count(), 0);
    await slow.close();
    // The other page had taken the live updates over: take them back.
    const taken = page.getByRole('status').filter({ hasText: 'Another console window took over the live updates.' });
    await taken.getByRole('button', { name: 'Take them back' }).click();
    await page.getByRole('status').filter({ hasText: /^Live/ }).waitFor();
  });

  test('a job that fails too often in a row stops, says why, and the next job runs', async () => {
    const id = await idOf(READER_A);
    await deleteAllJobs(READER_A);
    // FF is no command of the tag: it does not answer, the step fails on
    // every visit, and the step after it is never reached.
    await desktop.call('POST', `/adapters/${id}/jobs`, {
      job_name: 'Unanswered', repeat: 0, expire_after: 60, max_errors: 2,
      steps: [
        { command: 'get_tags', params: {} },
        { command: 'transmit_tag', params: { tx_bytes: '/w==' } },
        { command: 'read_ndef', params: {} },
      ],
    });
    await desktop.call('POST', `/adapters/${id}/jobs`, { job_name: 'Next in line', repeat: 1, expire_after: 60, steps: [] });
    await openReader(READER_A, 'queue');
    const card = page.locator('.job').filter({ has: page.locator('h3', { hasText: /^Unanswered$/ }) });
    await card.getByText('1 of 2').waitFor({ timeout: CYCLE_MS * 2 });
    const note = page.locator('#notices').getByText(
      `Job “Unanswered” on ${READER_A} stopped after failing too often in a row; the next job has started.`);
    await note.waitFor({ timeout: CYCLE_MS * 2 });
    await card.waitFor({ state: 'detached' });
    await page.locator('.tabs').getByRole('link', { name: 'Runs' }).click();
    // The next job ran on the same visit or the next, and finished.
    await page.locator('.run').filter({ hasText: 'Next in line' }).locator('.badge-success').first()
      .waitFor({ timeout: CYCLE_MS * 2 });
    const failed = page.locator('.run').filter({ hasText: 'Unanswered' }).first();
    assert.deepEqual(await failed.locator('.result').evaluateAll((items) => items.map((i) => i.dataset.status)),
      ['success', 'error', 'not-reached']);
    assert.equal(await failed.locator('.result').nth(2).locator('.badge').textContent(), 'not reached');
    await page.getByRole('link', { name: 'Event log' }).click();
    await page.selectOption('.events select', 'job_error');
    const event = page.locator('.event[data-name="job_error"]').first();
    await event.waitFor();
    assert.match(await event.locator('.event-summary').textContent(), /^Unanswered: ./);
    await page.locator('#notices button.close').first().click();
    // New jobs stop after 3 failed runs in a row unless the form says
    // otherwise.
    await openReader(READER_A, 'new-job');
    assert.equal(await page.getByLabel('Failed runs in a row that stop the job').inputValue(), '3');
  });

  test('every command succeeds on the simulated NTAG21x, and what it wrote reads back; the NTAG203 refuses a password', async () => {
    const a = await idOf(READER_A);
    await deleteAllJobs(READER_A);
    const message = [
      { type: 'url', data: { url: 'https://ostrel.example/all' } },
      { type: 'text', data: { text: 'Привет', lang: 'Russian' } },
      { type: 'uri', data: { uri: 'mailto:info@example.com' } },
      { type: 'phone', data: { phone_number: '+74951234567' } },
      { type: 'geo', data: { latitude: '55.7558', longitude: '37.6173' } },
      {
        type: 'vcard',
        data: {
          first_name: 'Ivan', last_name: 'Petrov', organization: 'Example LLC', title: 'Engineer',
          phone_cell: '+79001234567', phone_work: '+74957654321', phone_home: '+74951234567',
          email: 'ivan@example.com', site: 'https://example.com', address_street: 'Tverskaya 1',
          address_city: 'Moscow', address_region: 'Moscow', address_postal_code: '101000', address_country: 'Russia',
        },
      },
      { type: 'mime', data: { type: 'application/octet-stream', format: 'hex', content: 'AQID' } },
      { type: 'aar', data: { package_name: 'com.example.app' } },
      { type: 'poster', data: { title: 'Poster', uri: 'https://example.com/poster' } },
      { type: 'raw', data: { tnf: 4, type: 'example.com:t', id: 'r1', payload: 'AAE=' } },
    ];
    const password = { password: 'ESIzRA==' }; // 11 22 33 44
    // A run that starts with a reader command talks to the reader, not the
    // tag: it is a job of its own, which runs first.
    await desktop.call('POST', `/adapters/${a}/jobs`, {
      job_name: 'Reader firmware', repeat: 1, expire_after: 60,
      steps: [{ command: 'transmit_adapter', params: { tx_bytes: '4AAAGAA=' } }], // E0 00 00 18 00
    });
    const steps = [
      { command: 'get_tags', params: {} },
      { command: 'transmit_tag', params: { tx_bytes: 'YA==' } }, // GET_VERSION
      { command: 'write_ndef', params: { message } },
      { command: 'read_ndef', params: {} },
      { command: 'get_dump', params: {} },
      { command: 'set_password', params: password },
      { command: 'auth_password', params: password },
      { command: 'remove_password', params: {} },
      { command: 'format_default', params: {} },
      { command: 'lock_permanent', params: {} },
    ];
    await desktop.call('POST', `/adapters/${a}/jobs`, { job_name: 'Everything', repeat: 1, expire_after: 60, steps });
    const runOf = async (name) => (await desktop.call('GET', `/adapters/${a}/runs?limit=10`)).Items
      .find((run) => run.job_name === name && run.status !== 'started');
    let firmware;
    let run;
    await waitFor('both runs on the NTAG216', async () => {
      [firmware, run] = [await runOf('Reader firmware'), await runOf('Everything')];
      return firmware && run;
    }, CYCLE_MS * 3);
    assert.equal(firmware.status, 'success');
    const answer = Buffer.from(firmware.results[0].output.rx_bytes, 'base64');
    assert.equal(answer.subarray(5).toString(), 'ACR1252U-M1 (simulated)');
    assert.equal(run.status, 'success', JSON.stringify(run.results.map((r) => [r.command, r.status])));
    assert.deepEqual(run.results.map((r) => r.status), steps.map(() => 'success'));
    assert.deepEqual(run.results[3].output.ndef.message, message);
    assert.equal(run.results[1].output.rx_bytes, 'AAQEAgEAEwM=');
    assert.equal(run.results[4].output.memory_dump.length, 231);
    // The lock holds on the next visit: the tag reads as read-only.
    await openReader(READER_A, 'runs');
    await page.locator('.field-panel .ndef-access').filter({ hasText: /^Read-only/ }).waitFor({ timeout: CYCLE_MS * 2 });

    // The NTAG203 has no password: the step fails as on the real tag, and
    // the step after it is not reached.
    const ntag203 = await runOnReaderB({
      job_name: 'Password on an NTAG203', repeat: 1, expire_after: 60,
      steps: [{ command: 'get_tags', params: {} }, { command: 'set_password', params: password }, { command: 'read_ndef', params: {} }],
    });
    assert.equal(ntag203.status, 'error');
    assert.deepEqual(ntag203.results.map((r) => r.status), ['success', 'error', 'unknown']);
  });

  test('after a restart of the service the page says so and shows the same reader again', async () => {
    await openReader(READER_A, 'queue');
    const before = new URL(page.url()).hash;
    await desktop.stop();
    await page.getByRole('status').filter({ hasText: /Live updates lost/ }).waitFor();
    await desktop.start();
    await page.getByRole('status').filter({ hasText: 'Live again: reconnected' }).waitFor({ timeout: 20000 });
    await page.locator('#notices').getByText(/^The service restarted \(/).waitFor();
    await waitFor('the reader under its new id', async () => new URL(page.url()).hash !== before);
    assert.equal(new URL(page.url()).hash, `#/readers/${await idOf(READER_A)}/queue`);
    assert.equal(await page.locator('.reader-detail h1').textContent(), READER_A);
    assert.equal(await page.getByText('Reader not found').count(), 0);
  });

  test('the page met no script error and no refused content', () => {
    assert.deepEqual(problems, []);
  });
});
