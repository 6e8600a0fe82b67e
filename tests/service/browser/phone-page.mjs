// Opens the phone login pages in headless Chromium and presses "确认登录" on each; and, before
// and after, lets a page of another origin (this host, another port) post the confirm form of
// another login, which the service must refuse.
// usage: node phone-page.mjs SERVER_CERT_PEM SERVER_KEY_PEM SCREENSHOT_DIR ATTACKED_URL URL...
// The browser trusts exactly the service's certificate, pinned by its public key hash; it is
// first shown to refuse the page without that pin, so verification is known to be on. The other
// origin serves with the same certificate, which names this host.
import { createHash, X509Certificate } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer, get } from 'node:https';
import { dirname } from 'node:path';
import { chromium } from 'playwright-core';

const [certPath, keyPath, shotDir, attackedUrl, ...urls] = process.argv.slice(2);
if (!certPath || !keyPath || !shotDir || !attackedUrl || urls.length === 0) {
  console.error('usage: node phone-page.mjs SERVER_CERT_PEM SERVER_KEY_PEM SCREENSHOT_DIR ATTACKED_URL URL...');
  process.exit(2);
}

const cert = readFileSync(certPath);
const spki = new X509Certificate(cert).publicKey.export({ type: 'spki', format: 'der' });
const pin = createHash('sha256').update(spki).digest('base64');
const baseArgs = process.geteuid && process.geteuid() === 0 ? ['--no-sandbox'] : [];
const executablePath = process.env.TAVI_CHROMIUM || '/usr/bin/chromium';

function fail(message) {
  console.error(message);
  process.exit(1);
}

// What the other site knows: the attacked login's page (it can open it itself, so it even has a
// token of that page, though not the cookie that goes with it in the parent's browser).
const attackedPage = await new Promise((resolve, reject) => {
  get(attackedUrl, { ca: readFileSync(`${dirname(certPath)}/ca.pem`) }, (res) => {
    let body = '';
    res.on('data', (d) => (body += d));
    res.on('end', () => resolve(body));
  }).on('error', reject);
});
const token = (attackedPage.match(/name="form_token" value="([^"]*)"/) || [])[1] || '';
const other = createServer({ cert, key: readFileSync(keyPath) }, (req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(`<!DOCTYPE html><html><body><form method="post" action="${attackedUrl}/confirm">` +
    `<input type="hidden" name="form_token" value="${token}"></form>` +
    '<script>document.forms[0].submit()</script></body></html>');
});
await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
const otherUrl = `https://127.0.0.1:${other.address().port}/`;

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

// The other origin's page submits its form at once; the service's answer must be the refusal,
// and no cookie may come with it.
async function crossSitePost(context, name) {
  const page = await context.newPage();
  const before = (await context.cookies()).filter((c) => c.name === 'tavi_phone').map((c) => c.value);
  const answer = page.waitForResponse((r) => r.url() === `${attackedUrl}/confirm`, { timeout: 15000 });
  await page.goto(otherUrl, { timeout: 15000 });
  const response = await answer;
  if (response.status() !== 403) fail(`${name}: the other origin's post answered ${response.status()}`);
  await page.waitForSelector('#refused', { timeout: 10000 });
  await page.screenshot({ path: `${shotDir}/phone-cross-site-${name}.png` });
  const after = (await context.cookies()).filter((c) => c.name === 'tavi_phone').map((c) => c.value);
  if (JSON.stringify(after) !== JSON.stringify(before)) fail(`${name}: the phone's cookie changed`);
  await page.close();
  console.log(`refused the other origin's post (${name})`);
}

const browser = await chromium.launch({
  executablePath,
  args: [...baseArgs, `--ignore-certificate-errors-spki-list=${pin}`],
});
try {
  // A phone that never logged in.
  await crossSitePost(await browser.newContext({ viewport: { width: 390, height: 780 } }), 'no-cookie');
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
  // The same phone, now carrying the learner's cookie.
  await crossSitePost(context, 'with-cookie');
} finally {
  await browser.close();
  other.close();
}
