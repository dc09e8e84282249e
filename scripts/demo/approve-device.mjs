// Approves one device link the way a person does: opens the verification page in headless Chromium,
// signs in, checks the code and presses Approve.
// usage: node approve-device.mjs VERIFICATION_URL EMAIL [SCREENSHOT.png]   (password on standard input)
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// playwright-core is installed once, for the server's browser test; this script uses that copy.
const browserTests = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../server/tests/browser');
const { chromium } = createRequire(path.join(browserTests, 'package.json'))('playwright-core');

const [url, email, screenshot] = process.argv.slice(2);
if (!url || !email) {
  console.error('usage: approve-device.mjs VERIFICATION_URL EMAIL [SCREENSHOT.png]  (password on standard input)');
  process.exit(2);
}
const parsed = new URL(url);
if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') {
  console.error(`approve-device: not a web address: ${url}`);
  process.exit(2);
}
const password = readFileSync(0, 'utf8').replace(/\r?\n$/, '');

const profile = mkdtempSync(path.join(tmpdir(), 'qm-approve-'));
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--password-store=basic'],
  });
  const page = await context.newPage();
  page.setDefaultTimeout(20000);
  await page.goto(url);
  const code = (await page.locator('#user-code').textContent())?.trim();
  const expected = parsed.searchParams.get('code') ?? parsed.searchParams.get('user_code');
  if (expected && code !== expected) throw new Error(`the page shows code ${code}, the program asked for ${expected}`);
  if (await page.locator('#email').count()) {
    await page.fill('#email', email);
    await page.fill('#password', password);
    await page.getByRole('button', { name: 'Sign in' }).click();
  }
  await page.getByRole('button', { name: 'Approve' }).waitFor();
  if (screenshot) await page.screenshot({ path: screenshot });
  await page.getByRole('button', { name: 'Approve' }).click();
  const message = (await page.locator('#message').textContent())?.trim() ?? '';
  if (!/is now linked/.test(message)) throw new Error(`the page answered: ${message}`);
  console.log(`code ${code}: ${message}`);
} catch (error) {
  console.error(`approve-device: ${error.message}`);
  process.exitCode = 1;
} finally {
  await context?.close();
  rmSync(profile, { recursive: true, force: true });
}
