// The console as an encoding station, in headless Chromium against
// ostrel-desktop --headless over the virtual readers of a real pcscd and the
// tag emulator: a template batch with data rows, a write that verify catches
// on a worn page, a counterfeit tag refused, and the reader's LED and buzzer
// commands as the emulator logged them. run-tests starts the virtual readers
// and passes the paths of the programs.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  CHROMIUM, Desktop, Emulator, chromium, freePort, waitFor, watchProblems,
} from './harness.mjs';

// The public key of the emulator's test signing key, which the service is
// told to trust.
const TEST_KEY = '04DCBAD9D4BF75037736ABDB86CC12AF7993A1347865AF1369CA7EBB0D8CB46A5B';
const WORN_PAGE = 6;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-station-'));

// The URL of the one URI record of a Type 2 tag's memory image: the NDEF
// TLV from page 4 on, one short record "U" with its prefix code.
function tagUrl(memory) {
  let i = 16;
  while (i < memory.length && memory[i] !== 0x03) {
    if (memory[i] === 0x00) {
      i += 1;
    } else if (memory[i] === 0xfe) {
      return null;
    } else {
      i += 2 + memory[i + 1];
    }
  }
  if (i >= memory.length) return null;
  let length = memory[i + 1];
  let start = i + 2;
  if (length === 0xff) {
    length = memory.readUInt16BE(i + 2);
    start = i + 4;
  }
  const message = memory.subarray(start, start + length);
  if (message.length < 5 || message[0] !== 0xd1 || message[1] !== 1 || message[3] !== 0x55) {
    return null;
  }
  const payload = message.subarray(4, 4 + message[2]);
  const prefixes = { 0: '', 1: 'http://www.', 2: 'https://www.', 3: 'http://', 4: 'https://' };
  return prefixes[payload[0]] + payload.subarray(1).toString('utf8');
}

const hexOnly = (text) => text.replace(/[^0-9A-Fa-f]/g, '').toUpperCase();

describe('the console as a station', () => {
  let desktop;
  let browser;
  let page;
  // One emulator per ACS reader, each with its log of APDUs and signals.
  const readers = {
    batch: { name: 'ACS ACR1252 1S CL Reader PICC 00 00', port: 35965, model: 'acr1252u', args: [] },
    worn: {
      name: 'ACS ACR1255U-J1 PICC 00 00', port: 35967, model: 'acr1255u',
      args: ['--weak-page', String(WORN_PAGE)],
    },
    counterfeit: {
      name: 'ACS ACR122U PICC Interface 00 00', port: 35963, model: 'acr122u',
      args: ['--signature', '55'.repeat(32)],
    },
  };
  const problems = []; // script errors and refused content of the page

  before(async () => {
    for (const [key, reader] of Object.entries(readers)) {
      reader.log = path.join(work, `${key}.log`);
      reader.emulator = await Emulator.launch(['--port', String(reader.port), '--reader', reader.model,
        '--tag', 'ntag213', '--absent', '--log', reader.log, ...reader.args]);
    }
    desktop = new Desktop(work, await freePort(), await freePort(), {
      pavix: [
        'trusted_keys:',
        '  - name: emulator test key',
        `    public_key: ${TEST_KEY}`,
      ],
    });
    await desktop.start();
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 1000 } });
    page = await context.newPage();
    watchProblems(page, problems);
    await page.goto(`${desktop.console}/`);
    await page.getByRole('status').filter({ hasText: 'Live' }).waitFor();
  });

  after(async () => {
    await browser?.close();
    for (const reader of Object.values(readers)) await reader.emulator?.quit();
    await desktop?.stop();
    desktop?.printLogOnFailure();
    if (process.exitCode) {
      for (const reader of Object.values(readers)) {
        if (reader.log && fs.existsSync(reader.log)) {
          process.stderr.write(`emulator log ${reader.log}:\n${fs.readFileSync(reader.log, 'utf8').slice(-4000)}\n`);
        }
      }
    }
    fs.rmSync(work, { recursive: true, force: true });
  });

  const logOf = (reader) => (fs.existsSync(reader.log) ? fs.readFileSync(reader.log, 'utf8') : '');
  const count = (text, part) => text.split(part).length - 1;
  const tile = () => page.locator('.station');

  // The reader's page and its job form, with a job name.
  async function newJob(reader, name) {
    await page.getByRole('link', { name: new RegExp(reader.name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')) }).click();
    await page.getByRole('link', { name: 'New job' }).click();
    await page.getByLabel('Job name').fill(name);
  }

  async function addStep(command) {
    await page.getByLabel('Command of the new step').selectOption(command);
    await page.getByRole('button', { name: 'Add step' }).click();
  }

  async function queue(name) {
    await page.getByRole('button', { name: 'Queue job' }).click();
    await page.getByText(new RegExp(`^Job “${name}” queued\\.`)).waitFor();
  }

  // The tile's last result once it is the run on the tag with this UID.
  async function tileShows(outcome, uid) {
    await waitFor(`the station tile to show ${outcome} for ${uid}`, async () => {
      const result = tile().locator('.station-result');
      if ((await result.getAttribute('data-outcome')) !== outcome) return false;
      return hexOnly(await result.locator('.station-tag').textContent()).includes(uid);
    }, 20000);
  }

  test('a template batch over three tags writes three distinct URLs from the data rows and signals each', async () => {
    const reader = readers.batch;
    await newJob(reader, 'Posters');
    // Feedback and verify are on for a new job.
    assert.equal(await page.getByLabel('Signal each result on the reader (light and beep)').isChecked(), true);
    await page.getByLabel('Successful runs to finish').fill('0');
    await page.getByLabel('Data rows (CSV)').fill('sku,shelf\nA1,north\nB2,south\nC3,east');
    await page.getByText('3 rows; columns: sku, shelf').waitFor();
    await addStep('write_ndef');
    assert.equal(await page.getByLabel('Verify: read the tag back and compare').isChecked(), true);
    await page.getByLabel('Template: fill in placeholders for each tag').check();
    await page.getByLabel('Web address', { exact: true })
      .fill('https://ostrel.example/{row.sku}/{counter:04}?uid={uid}');
    await queue('Posters');

    const station = tile();
    await station.getByText('3 rows left').waitFor();
    const uids = ['04B10000000001', '04B10000000002', '04B10000000003'];
    const urls = [];
    for (const [index, uid] of uids.entries()) {
      await reader.emulator.command(`fresh ${uid}`);
      await reader.emulator.command('present');
      await tileShows('pass', uid);
      await reader.emulator.command('remove');
      urls.push(tagUrl(await reader.emulator.memory(work)));
      if (index < 2) await station.getByText(`${2 - index} row${index === 1 ? '' : 's'} left`).waitFor();
    }
    assert.deepEqual(urls, [
      `https://ostrel.example/A1/0001?uid=${uids[0]}`,
      `https://ostrel.example/B2/0002?uid=${uids[1]}`,
      `https://ostrel.example/C3/0003?uid=${uids[2]}`,
    ]);
    // The rows ran out: the job is finished, though its repeat is 0.
    await station.getByText('No active job: tags are only recorded.').waitFor();
    await station.getByText('3 tags in the last minute').waitFor();
    // Green and one short beep for each tag.
    await waitFor('three green signals in the emulator log', () => {
      const log = logOf(reader);
      return count(log, '= led green') === 3 && count(log, '= buzzer 1 x 100 ms') === 3;
    });
    assert.equal(count(logOf(reader), '= led red'), 0);
  });

  test('verify catches a worn page: the tile shows the failure with its page, and the reader signals red', async () => {
    const reader = readers.worn;
    await newJob(reader, 'Labels');
    await addStep('write_ndef');
    assert.equal(await page.getByLabel('Verify: read the tag back and compare').isChecked(), true);
    await page.getByLabel('Web address', { exact: true }).fill('https://ostrel.example/a/label/long/enough');
    await queue('Labels');

    const uid = '04C20000000001';
    await reader.emulator.command(`fresh ${uid}`);
    await reader.emulator.command('present');
    await tileShows('fail', uid);
    assert.match(await tile().locator('.station-reason').textContent(), new RegExp(`Page ${WORN_PAGE}\\b`));
    await tile().getByText('FAIL', { exact: true }).waitFor();
    await reader.emulator.command('remove');
    // Red and two beeps.
    await waitFor('a red signal in the emulator log', () => {
      const log = logOf(reader);
      return log.includes('= led red') && count(log, '= buzzer 1 x 100 ms') === 2;
    });
    assert.equal(count(logOf(reader), '= led green'), 0);
  });

  test('a counterfeit tag fails Check in the field, and a job that checks first refuses it before writing', async () => {
    const reader = readers.counterfeit;
    const emulator = reader.emulator;
    await page.getByRole('link', { name: /ACR122U PICC Interface 00 00/ }).click();
    await page.getByRole('link', { name: 'Queue', exact: true }).click();
    const uid = '04D30000000001';
    await emulator.command(`fresh ${uid}`);
    await emulator.command('present');
    const card = page.locator('.field-panel .tag');
    await card.getByText('NTAG213').waitFor();
    await card.getByRole('button', { name: 'Check', exact: true }).click();
    const answer = card.locator('.tag-answer[data-action="check"]');
    await answer.locator('.signature[data-valid="false"]').waitFor();
    assert.equal(await answer.locator('.signature p').first().textContent(),
      'Not genuine: no trusted key verifies the signature.');
    await emulator.command('remove');
    await page.locator('.field-panel').getByText('No tag. Lay a tag on the reader.').waitFor();

    await page.getByRole('link', { name: 'New job' }).click();
    await page.getByLabel('Job name').fill('Genuine only');
    await addStep('check_signature');
    await addStep('write_ndef');
    await page.getByLabel('Web address', { exact: true }).fill('https://ostrel.example/genuine');
    await queue('Genuine only');

    const second = '04D30000000002';
    await emulator.command(`fresh ${second}`);
    const blank = await emulator.memory(work);
    await emulator.command('present');
    await tileShows('fail', second);
    assert.match(await tile().locator('.station-reason').textContent(), /not valid/);
    await emulator.command('remove');
    // Nothing was written, and the reader signalled the failure.
    assert.deepEqual(await emulator.memory(work), blank);
    await waitFor('a red signal in the emulator log', () => logOf(reader).includes('= led red'));
  });

  test('in Russian the tile speaks Russian', async () => {
    await page.selectOption('#language', 'ru');
    await tile().getByText('ОШИБКА', { exact: true }).waitFor();
    await tile().getByLabel('Звук').waitFor();
    await page.selectOption('#language', 'en');
    await tile().getByText('FAIL', { exact: true }).waitFor();
  });

  test('the page met no script error and no refused content', () => {
    assert.deepEqual(problems, []);
  });
});
