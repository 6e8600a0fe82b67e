// Opens the phone login pages in headless Chromium and presses "确认登录" on each.
// usage: node phone-page.mjs SERVER_CERT_PEM SCREENSHOT_DIR URL...
// The browser trusts exactly the service's certificate, pinned by its public key hash; it is
// first shown to refuse the page without that pin, so verification is known to be on.
import { createHash, X509Certificate } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';

const [certPath, shotDir, ...urls] = process.argv.slice(2);
if (!certPath || !shotDir || urls.length === 0) {
  console.error('usage: node phone-page.mjs SERVER_CERT_PEM SCREENSHOT_DIR URL...');
  process.exit(2);
}

const spki = new X509Certificate(readFileSync(certPath)).publicKey.export({ type: 'spki', format: 'der' });
const pin = createHash('sha256').update(spki).digest('base64');
const baseArgs = process.geteuid && process.geteuid() === 0 ? ['--no-sandbox'] : [];
const executablePath = process.env.TAVI_CHROMIUM || '/usr/bin/chromium';

function fail(message) {
  console.error(message);
  process.exit(1);
}

// Without the pin the service's certificate is unknown to the browser.
{
  const browser = await chromium.launch({ executablePath, args: baseArgs });
  const page = await browser.newPage();
  let refused = false;
  try {
    await page.goto(urls[0], { timeout: 10000 });
  } catch (e) {
    refused = /ERR_CERT/.test(String(e));
  }
  await browser.close();
  if (!refused) fail('the page loaded without trusting the service certificate');
}

const browser = await chromium.launch({
  executablePath,
  args: [...baseArgs, `--ignore-certificate-errors-spki-list=${pin}`],
});
try {
  // One browser context: the second page sees the cookie the first confirmation left.
  const context = await browser.newContext({ viewport: { width: 390, height: 780 } });
  const page = await context.newPage();
  for (const [i, url] of urls.entries()) {
    const response = await page.goto(url, { timeout: 15000 });
    if (!response || response.status() !== 200) fail(`page ${url} answered ${response && response.status()}`);
    const heading = await page.textContent('h1');
    if (heading !== '在电视上登录') fail(`unexpected heading: ${heading}`);
    await page.screenshot({ path: `${shotDir}/phone-page-${i}.png` });
    await page.getByRole('button', { name: '确认登录' }).click();
    await page.waitForSelector('#done', { timeout: 10000 });
    const done = await page.textContent('#done');
    if (done !== '登录成功') fail(`unexpected result heading: ${done}`);
    await page.screenshot({ path: `${shotDir}/phone-done-${i}.png` });
    console.log(`confirmed ${i}`);
  }
} finally {
  await browser.close();
}
