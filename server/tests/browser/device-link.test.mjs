// The device link end to end: the program's side over the API, the person's side in Chromium.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const binary = process.env.QMS_SERVER_BINARY;
const email = 'ada@example.com';
const password = 'a long password';

function startServer(dataDir) {
  const child = spawn(binary, ['serve', '--port', '0', '--data-dir', dataDir], { stdio: ['ignore', 'ignore', 'pipe'] });
  return new Promise((resolve, reject) => {
    let err = '';
    const timer = setTimeout(() => reject(new Error(`server did not start: ${err}`)), 15000);
    child.on('exit', (code) => reject(new Error(`server exited with ${code}: ${err}`)));
    child.stderr.on('data', (chunk) => {
      err += chunk;
      const m = err.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) {
        clearTimeout(timer);
        resolve({ child, baseUrl: m[1] });
      }
    });
  });
}

describe('device link in a real browser', () => {
  let dir, server, context;

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'qms-browser-'));
    const data = path.join(dir, 'data');
    execFileSync(binary, ['user', 'add', email, '--status', 'active', '--data-dir', data], { input: `${password}\n` });
    server = await startServer(data);
    context = await chromium.launchPersistentContext(path.join(dir, 'profile'), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
  });

  after(async () => {
    await context?.close();
    server?.child.kill('SIGTERM');
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  async function api(p, body) {
    const r = await fetch(server.baseUrl + p, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
      body: JSON.stringify(body),
    });
    return { status: r.status, json: await r.json() };
  }

  async function startLink() {
    const start = await api('/api/v1/device-sessions/start', { deviceName: 'Browser Test Computer' });
    assert.equal(start.status, 200);
    const poll = () => api('/api/v1/device-sessions/poll',
      { deviceSessionId: start.json.deviceSessionId, pollToken: start.json.pollToken });
    return { start: start.json, poll };
  }

  async function signIn(page, link) {
    await page.goto(link.start.verificationUrl);
    assert.equal(await page.locator('#user-code').textContent(), link.start.userCode);
    await page.fill('#email', email);
    await page.fill('#password', password);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('button', { name: 'Approve' }).waitFor();
    assert.equal(await page.locator('#user-code').textContent(), link.start.userCode);
  }

  test('signing in and pressing Approve links the device', async () => {
    const link = await startLink();
    assert.deepEqual((await link.poll()).json, { status: 'pending' });

    const page = await context.newPage();
    await signIn(page, link);
    if (process.env.QMS_SCREENSHOTS) await page.screenshot({ path: path.join(process.env.QMS_SCREENSHOTS, 'device-confirm.png') });
    await page.getByRole('button', { name: 'Approve' }).click();
    assert.match(await page.locator('#message').textContent(), /is now linked to ada@example\.com/);

    const session = (await context.cookies()).find((c) => c.name === 'qm_session');
    assert.ok(session, 'the page keeps a session cookie');
    assert.equal(session.httpOnly, true);
    assert.equal(session.sameSite, 'Strict');

    const polled = await link.poll();
    assert.equal(polled.status, 200);
    assert.equal(polled.json.status, 'approved');
    assert.equal(polled.json.approval.email, email);
    assert.equal(polled.json.approval.deviceSessionId, link.start.deviceSessionId);
    assert.equal(polled.json.approval.subscriptionStatus, 'active');

    const me = await fetch(`${server.baseUrl}/api/v1/me`, {
      headers: { Accept: 'application/json', Authorization: `Bearer ${polled.json.approval.bearerToken}` },
    });
    assert.equal(me.status, 200);
    await page.close();
  });

  test('pressing Deny refuses the device', async () => {
    const link = await startLink();
    const page = await context.newPage();
    // Still signed in from the first test: the confirmation comes straight away.
    await page.goto(link.start.verificationUrl);
    await page.getByRole('button', { name: 'Deny' }).click();
    assert.match(await page.locator('#message').textContent(), /Nothing was linked/);
    assert.deepEqual((await link.poll()).json, { status: 'denied' });
    await page.close();
  });
});
