// The web console in headless Chromium against ostrel-desktop --headless,
// over the virtual readers of a real pcscd and the tag emulator. run-tests
// starts the virtual readers and passes the paths of the programs.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run the tests with tests/web/run-tests`);
  return value;
};
const DESKTOP = env('OSTREL_DESKTOP');
const EMULATOR = env('OSTREL_EMULATOR');
const CHROMIUM = env('OSTREL_CHROMIUM');
const { chromium } = createRequire(path.join(env('OSTREL_WEB_TEST_MODULES'), 'x.js'))('playwright-core');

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

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(what, check, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      if (await check()) return;
    } catch (err) {
      last = err;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`Timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// One ostrel-emulator process, driven through its standard input.
class Emulator {
  static async launch(args) {
    const emulator = new Emulator(spawn(EMULATOR, args, { stdio: ['pipe', 'pipe', 'inherit'] }));
    const ready = await emulator.answer();
    assert.equal(ready, 'ok ready');
    return emulator;
  }

  constructor(child) {
    this.child = child;
    this.lines = [];
    this.waiting = null;
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      if (this.waiting) {
        this.waiting(line);
        this.waiting = null;
      } else {
        this.lines.push(line);
      }
    });
  }

  answer(timeoutMs = 10000) {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no answer from the emulator')), timeoutMs);
      this.waiting = (line) => {
        clearTimeout(timer);
        resolve(line);
      };
    });
  }

  async command(line) {
    this.child.stdin.write(`${line}\n`);
    const reply = await this.answer();
    assert.match(reply, /^ok/, `emulator answered "${reply}" to "${line}"`);
  }

  quit() {
    this.child.stdin.end();
  }
}

// ostrel-desktop --headless with its API and its console on free ports of
// the loopback interface.
class Desktop {
  constructor(apiPort, consolePort) {
    this.api = `http://127.0.0.1:${apiPort}`;
    this.console = `http://127.0.0.1:${consolePort}`;
    this.config = path.join(work, 'settings.yaml');
    fs.writeFileSync(this.config, [
      'app:',
      '  console:',
      '    host: 127.0.0.1',
      `    port: ${consolePort}`,
      'plugins:',
      '  - name: Pavix',
      '    enabled: true',
      '    config:',
      '      host: 127.0.0.1',
      `      port: ${apiPort}`,
      `      origins: "${this.console}"`,
      '',
    ].join('\n'));
    this.log = path.join(work, 'desktop.log');
  }

  async start() {
    const out = fs.openSync(this.log, 'a');
    this.child = spawn(DESKTOP, ['--headless', '--config', this.config], {
      stdio: ['ignore', out, out],
      env: { ...process.env, LANG: 'en_US.UTF-8' },
    });
    fs.closeSync(out);
    this.exited = new Promise((resolve) => this.child.once('exit', resolve));
    await waitFor('the API and the console to answer', async () => {
      const about = await fetch(`${this.api}/about`, { headers: { Origin: this.console } });
      const page = await fetch(`${this.console}/`);
      return about.ok && (await about.text()) !== '' && page.ok;
    });
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
    await this.exited;
    clearTimeout(timer);
  }
}

describe('web console', () => {
  let desktop;
  let emulator;
  let browser;
  let page;
  const problems = []; // script errors and refused content of the page

  before(async () => {
    desktop = new Desktop(await freePort(), await freePort());
    emulator = await Emulator.launch(['--port', String(ACR122U_PORT), '--reader', 'acr122u',
      '--tag', 'ntag215', '--absent']);
    await desktop.start();
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 900 } });
    page = await context.newPage();
    page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
    page.on('console', (message) => {
      if (/Content Security Policy|Refused to/.test(message.text())) problems.push(`console: ${message.text()}`);
    });
    await page.goto(`${desktop.console}/`);
  });

  after(async () => {
    await browser?.close();
    emulator?.quit();
    await desktop?.stop();
    if (process.exitCode) {
      process.stderr.write(`ostrel-desktop log (${desktop?.log}):\n`);
      process.stderr.write(fs.existsSync(desktop?.log ?? '') ? fs.readFileSync(desktop.log, 'utf8') : '(none)\n');
    }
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
    await page.getByText('Job “Write the console URL” queued.').waitFor();

    await page.getByRole('link', { name: 'Runs' }).click();
    await page.getByText('No runs match.').waitFor();
    await emulator.command('present');
    const run = page.locator('.run').first();
    await run.locator('.badge-success').first().waitFor();
    assert.equal(await run.locator('h3').textContent(), 'Write the console URL');
    assert.equal(await run.locator('.result-message').textContent(), 'NDEF write success');
    // The tag is shown in the reader's field while it lies there.
    await page.locator('.field-panel .tag').getByText('NTAG215').waitFor();
    if (process.env.OSTREL_CONSOLE_SCREENSHOT) {
      await page.screenshot({ path: process.env.OSTREL_CONSOLE_SCREENSHOT });
    }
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

  test('an error of the API is shown with its message and detail', async () => {
    await page.selectOption('#language', 'en');
    await page.getByRole('link', { name: 'New job' }).click();
    await page.getByLabel('Job name').fill('No address');
    await page.getByLabel('Web address', { exact: true }).fill('');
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
