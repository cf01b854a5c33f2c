// Used by the benchmarks that time the pages (friends_refresh, store_grid): the fake central
// service with a scenario, the launcher's browser host against it and headless Chromium started
// the way the page tests start them, and the launcher's page at 1280 × 800 signed in as `player`
// up to its shell. `run(session)` gets {context, page}; everything started ends after it, whether
// it succeeds or throws.
//
//   await withSignedInPage({ program, fake, scenario, player, limitMs }, async ({ context, page }) => {...})
import { startFakeCentral } from '../../tests/e2e/support/fake-central.mjs';
import { launchChromium } from '../../tests/e2e/support/chromium.mjs';
import { startLauncher } from '../../tests/e2e/support/launcher.mjs';

export async function withSignedInPage({ program, fake, scenario, player, limitMs }, run) {
    process.env.VTX_PROGRAM = program;
    process.env.VTX_FAKE_CENTRAL = fake;
    const central = await startFakeCentral();
    let launcher = null;
    let browser = null;
    try {
        await central.scenario(scenario);
        launcher = await startLauncher({
            env: { VTX_CENTRAL_URL: central.url, VTX_TEST_OUTSIDE_URLS: central.outsideUrls },
        });
        browser = await launchChromium();
        const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, bypassCSP: true });
        const page = await context.newPage();
        page.setDefaultTimeout(limitMs);
        await page.goto(launcher.url, { waitUntil: 'load' });
        await page.locator('#loginForm').waitFor({ state: 'visible' });
        await page.fill('#loginEmail', player.email);
        await page.fill('#loginPassword', player.password);
        await page.click('#btnLoginSubmit');
        await page.locator('#shell').waitFor({ state: 'visible' });
        return await run({ context, page });
    } finally {
        await browser?.close();
        await launcher?.stop();
        await central.stop();
    }
}
