// Opens the parent's report in headless Chromium at phone size (412 x 915), once per learner, and
// keeps a screenshot of each. Fails on anything the page's policy blocked, on a missing part of the
// page, on a page wider than the phone, on plot labels too small to read, on a report that needs
// script to be read, and when a tap on a word does not start its recording.
// usage: node report-page.mjs SERVER_CERT_PEM SCREENSHOT_DIR BASE_URL NAME COOKIE [NAME COOKIE ...]
// NAME "first-day" expects the first-day page, "no-report" the page of a phone without a learner.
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
const viewport = { width: 412, height: 915 };

function fail(message) {
  console.error(message);
  process.exit(1);
}

async function open(name, cookie, javaScriptEnabled) {
  const [cookieName, cookieValue] = cookie.split('=');
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1, javaScriptEnabled });
  await context.addCookies([{ name: cookieName, value: cookieValue, domain: new URL(baseUrl).hostname, path: '/ott/scan', secure: true, httpOnly: true }]);
  const page = await context.newPage();
  const problems = [];
  const expected = name === 'no-report' ? 403 : 200;
  // Every answer but the page's own status and the browser's favicon request must succeed;
  // script errors and policy reports count too.
  page.on('response', (r) => {
    if (r.status() >= 400 && !r.url().endsWith('/favicon.ico') && !(r.status() === expected && /\/ott\/scan\/report$/.test(r.url())))
      problems.push(`${r.status()} ${r.url()}`);
  });
  page.on('console', (m) => {
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) problems.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(String(e)));
  const response = await page.goto(`${baseUrl}/ott/scan/report`, { timeout: 15000, waitUntil: 'networkidle' });
  if (!response || response.status() !== expected) fail(`${name}: the report answered ${response && response.status()}`);
  return { context, page, problems };
}

async function checkReport(name, page) {
  if ((await page.textContent('h1')) !== '每日学习报告') fail(`${name}: no report heading`);
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  if (width > viewport.width) fail(`${name}: the page is ${width} px wide`);
  if (name === 'first-day') {
    if (!(await page.$('#first-day'))) fail('first-day: no first-day message');
    return;
  }
  for (const part of ['#today-line', '#today', '#week', '#totals', '#today-words', '#revise', '#tomorrow', '#plot', '.days li', '#by-theme', '#name form'])
    if (!(await page.$(part))) fail(`${name}: ${part} missing`);
  // The plot's labels, as drawn: at least 11 px tall (a phone's smallest readable text); values
  // above the bars at least 8 px.
  const smallest = await page.$$eval('#plot text', (texts) =>
    texts.map((t) => ({ cls: t.getAttribute('class'), h: t.getBoundingClientRect().height })));
  for (const { cls, h } of smallest)
    if (h < (cls === 'value' ? 8 : 11)) fail(`${name}: a plot label (${cls}) is ${h.toFixed(1)} px tall`);
  if (!smallest.some((t) => t.cls === 'axis-name')) fail(`${name}: the plot's axes are not named`);
  if (!smallest.some((t) => t.cls === 'value')) fail(`${name}: no values printed on the bars`);
}

try {
  for (let i = 0; i < pairs.length; i += 2) {
    const name = pairs[i];
    const cookie = pairs[i + 1];
    if (name === 'no-report') {
      // The page's style is its own file: the report's policy forbids inline style.
      const { context, page, problems } = await open(name, cookie, true);
      const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      if (background !== 'rgb(253, 248, 239)') fail(`no-report: unstyled (background ${background})`);
      await page.screenshot({ path: `${shotDir}/${name}.png`, fullPage: true });
      if (problems.length) fail(`${name}: ${problems.join('; ')}`);
      console.log(`${name}: ok`);
      await context.close();
      continue;
    }
    // Read without script first: everything a parent reads is on the page as sent.
    {
      const { context, page, problems } = await open(name, cookie, false);
      await checkReport(name, page);
      if (problems.length) fail(`${name} without script: ${problems.join('; ')}`);
      await context.close();
    }
    const { context, page, problems } = await open(name, cookie, true);
    await checkReport(name, page);
    if (name !== 'first-day') {
      // Pictures load from the service (the policy allows nothing else).
      const broken = await page.$$eval('.word img', (imgs) => imgs.filter((i) => !i.complete || i.naturalWidth === 0).length);
      if (broken) fail(`${name}: ${broken} pictures did not load`);
      // A tap starts the word's recording.
      const requested = page.waitForRequest((r) => /\/aud_en\.mp3$/.test(r.url()), { timeout: 5000 });
      await page.click('.word');
      await requested;
    }
    // The whole page, and the first screen: what a parent sees on opening it.
    await page.screenshot({ path: `${shotDir}/${name}.png`, fullPage: true });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: `${shotDir}/${name}-screen.png` });
    if (name !== 'first-day') await (await page.$('#history')).screenshot({ path: `${shotDir}/${name}-history.png` });
    // The recordings are test bytes, not sound: the media error they cause is expected.
    const real = problems.filter((p) => !/media|MEDIA|NotSupportedError|no supported source/i.test(p));
    if (real.length) fail(`${name}: ${real.join('; ')}`);
    console.log(`${name}: ok`);
    await context.close();
  }
} finally {
  await browser.close();
}
