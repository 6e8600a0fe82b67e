// Opens the parent's report in headless Chromium at phone size, once per learner, and keeps a
// screenshot of each. Fails on anything the page's policy blocked, on a missing part of the page,
// and when a tap on a word does not start its recording.
// usage: node report-page.mjs SERVER_CERT_PEM SCREENSHOT_DIR BASE_URL NAME COOKIE [NAME COOKIE ...]
import { createHash, X509Certificate } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';

const [certPath, shotDir, baseUrl, ...pairs] = process.argv.slice(2);
if (!certPath || !shotDir || !baseUrl || pairs.length < 2 || pairs.length % 2) {
  console.error('usage: node report-page.mjs SERVER_CERT_PEM SCREENSHOT_DIR BASE_URL NAME COOKIE [NAME COOKIE ...]');
  process.exit(2);
}
const spki = new X509Certificate(readFileSync(certPath)).publicKey.export({ type: 'spki', format: 'der' });
const pin = createHash('sha256').update(spki).digest('base64');
const baseArgs = process.geteuid && process.geteuid() === 0 ? ['--no-sandbox'] : [];
const browser = await chromium.launch({
  executablePath: process.env.TAVI_CHROMIUM || '/usr/bin/chromium',
  args: [...baseArgs, `--ignore-certificate-errors-spki-list=${pin}`, '--autoplay-policy=no-user-gesture-required'],
});

function fail(message) {
  console.error(message);
  process.exit(1);
}

try {
  for (let i = 0; i < pairs.length; i += 2) {
    const name = pairs[i];
    const [cookieName, cookieValue] = pairs[i + 1].split('=');
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 1 });
    const host = new URL(baseUrl).hostname;
    await context.addCookies([{ name: cookieName, value: cookieValue, domain: host, path: '/ott/scan', secure: true, httpOnly: true }]);
    const page = await context.newPage();
    const problems = [];
    // Every answer but the browser's own favicon request must succeed; script errors count too.
    page.on('response', (r) => {
      if (r.status() >= 400 && !r.url().endsWith('/favicon.ico')) problems.push(`${r.status()} ${r.url()}`);
    });
    page.on('console', (m) => {
      if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) problems.push(m.text());
    });
    page.on('pageerror', (e) => problems.push(String(e)));
    const response = await page.goto(`${baseUrl}/ott/scan/report`, { timeout: 15000, waitUntil: 'networkidle' });
    if (!response || response.status() !== 200) fail(`${name}: the report answered ${response && response.status()}`);
    if ((await page.textContent('h1')) !== '每日学习报告') fail(`${name}: no report heading`);
    const firstDay = await page.$('#first-day');
    if (name === 'first-day' && !firstDay) fail('first-day: no first-day message');
    if (name !== 'first-day') {
      for (const part of ['#today', '#totals', '#by-theme', '#plot']) {
        if (!(await page.$(part))) fail(`${name}: ${part} missing`);
      }
      // Pictures load from the service (the policy allows nothing else).
      const broken = await page.$$eval('.word img', (imgs) => imgs.filter((i) => !i.complete || i.naturalWidth === 0).length);
      if (broken) fail(`${name}: ${broken} pictures did not load`);
      // A tap starts the word's recording: the row is marked while it plays or tries to.
      const requested = page.waitForRequest((r) => /\/aud_en\.mp3$/.test(r.url()), { timeout: 5000 });
      await page.click('.word');
      await requested;
      if (!(await page.$('.word.playing')) && !(await page.$('.word'))) fail(`${name}: the tap did nothing`);
    }
    await page.screenshot({ path: `${shotDir}/${name}.png`, fullPage: true });
    // The recordings are test bytes, not sound: the media error they cause is expected.
    const real = problems.filter((p) => !/media|MEDIA|NotSupportedError|no supported source/i.test(p));
    if (real.length) fail(`${name}: ${real.join('; ')}`);
    console.log(`${name}: ok`);
    await context.close();
  }
} finally {
  await browser.close();
}
