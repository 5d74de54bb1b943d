// What the console's browser tests share: the programs under test, free
// ports, waiting, and ostrel-desktop --headless with its API and console on
// free ports of the loopback interface. run-tests passes the programs'
// paths.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run the tests with tests/web/run-tests`);
  return value;
};

export const DESKTOP = env('OSTREL_DESKTOP');
export const EMULATOR = env('OSTREL_EMULATOR');
export const CHROMIUM = env('OSTREL_CHROMIUM');
export const { chromium } = createRequire(path.join(env('OSTREL_WEB_TEST_MODULES'), 'x.js'))('playwright-core');
// The console's own files, for checks of its source.
export const WEB_ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../web');

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, check, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      if (await check()) return;
    } catch (err) {
      last = err;
    }
    await sleep(100);
  }
  throw new Error(`Timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// One ostrel-emulator process, driven through its standard input.
export class Emulator {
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
    this.exited = new Promise((resolve) => child.once('exit', resolve));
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

  // The tag's memory now, through a file in `folder`.
  async memory(folder) {
    const image = path.join(folder, `tag-${this.child.pid}.bin`);
    await this.command(`save ${image}`);
    return fs.readFileSync(image);
  }

  quit() {
    this.child.stdin.end();
    return this.exited;
  }
}

// ostrel-desktop --headless (with --mock: the simulated readers), its
// settings in `work`, its log beside them. `pavix` adds lines to the API
// plugin's config, indented as its other keys.
export class Desktop {
  constructor(work, apiPort, consolePort, { mock = false, pavix = [] } = {}) {
    this.api = `http://127.0.0.1:${apiPort}`;
    this.console = `http://127.0.0.1:${consolePort}`;
    this.mock = mock;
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
      ...pavix.map((line) => `      ${line}`),
      '',
    ].join('\n'));
    this.log = path.join(work, 'desktop.log');
  }

  async start() {
    const out = fs.openSync(this.log, 'a');
    const args = ['--headless', '--config', this.config, ...(this.mock ? ['--mock'] : [])];
    this.child = spawn(DESKTOP, args, {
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

  // A request to the API as the console makes it; the parsed answer, or
  // null for an empty one.
  async call(method, route, body) {
    const headers = { Origin: this.console, 'Accept-Language': 'en' };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    const response = await fetch(`${this.api}${route}`, {
      method, headers, body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }

  printLogOnFailure() {
    if (!process.exitCode) return;
    process.stderr.write(`ostrel-desktop log (${this.log}):\n`);
    process.stderr.write(fs.existsSync(this.log) ? fs.readFileSync(this.log, 'utf8') : '(none)\n');
  }
}

// The page's problems worth failing for: script errors and content the
// page's policy refused.
export function watchProblems(page, problems) {
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('console', (message) => {
    if (/Content Security Policy|Refused to/.test(message.text())) problems.push(`console: ${message.text()}`);
  });
}
