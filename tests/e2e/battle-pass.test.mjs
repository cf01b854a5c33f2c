// The battle pass page on the launcher's page, signed in against the fake central service through
// the real commands. Only staff builds show it: the tests that need it set the build flag and a
// staff check before the page loads.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { ANA, openAccountPage, screenshot, signIn, text, toastShown, waitForShell } from './support/account.mjs';
import { startFakeCentral } from './support/fake-central.mjs';
import { until } from './support/wait.mjs';

const DAY_MS = 86400000;

function season() {
    const now = Date.now();
    return {
        season: { id: 'temporada-1', revision: 7, name: 'Forja Ancestral', description: 'Suba de nível jogando na rede.',
            ends_at: new Date(now + 3 * DAY_MS + 60000).toISOString(), header_url: 'https://outro.example/header.png',
            accent_color: '#e66f36', is_hidden: false },
        availability: 'active',
        tracks: [
            { id: 'livre', name: 'Trilha Livre', description: 'Para todos', accent: '#48b058', owned: true, price_cash: 0,
                visual_theme: 'abismo-do-end' },
            { id: 'premium', name: 'Trilha Premium', description: 'Recompensas exclusivas', accent: 'red;background:url(x)',
                owned: false, price_cash: 300, visual_theme: 'forja-infernal' },
        ],
        levels: [
            { id: 'n1', name: 'Recruta', xp_required: 0 },
            { id: 'n2', name: 'Veterano', xp_required: 100, highlight_level: 1 },
            { id: 'n3', name: 'Lenda', xp_required: 300, highlight_level: 3 },
        ],
        cards: [
            { tier_id: 'livre', level_id: 'n1', has_reward: true, reward: { kind: 'currency', cash_amount: 25 },
                eligible: true, claimed: false },
            { tier_id: 'livre', level_id: 'n2', has_reward: true, reward: { kind: 'currency', cash_amount: 0, xp: 150 },
                eligible: true, claimed: false },
            { tier_id: 'livre', level_id: 'n3', has_reward: false },
            { tier_id: 'premium', level_id: 'n1', has_reward: true, eligible: true, claimed: false,
                reward: { kind: 'item', cosmetic_name: 'Chamas <Vivas>',
                    cosmetic_preview: { type: 'frame', data: { kind: 'color', color: '#e66f36' } } } },
            { tier_id: 'premium', level_id: 'n2', has_reward: true, eligible: false, claimed: false,
                reward: { kind: 'command', command: '/kit vip', name: 'Kit VIP' } },
            { tier_id: 'premium', level_id: 'n3', has_reward: true, eligible: false, claimed: false,
                reward: { kind: 'currency', cash_amount: 500 } },
        ],
        progress: { xp: 180 },
        server_time: new Date(now).toISOString(),
    };
}

const MISSIONS = [
    { id: 'vencer', name: 'Vença 3 partidas', progress: 3, target: 3, xp_amount: 50, claimed: false, claimable: true },
    { id: 'jogar', name: 'Jogue 1 hora', progress: 20, target: 60, xp_amount: 80, claimed: false, claimable: false },
];

let central;

before(async () => {
    central = await startFakeCentral();
    await central.scenario({ accounts: [{ ...ANA, cash: 1000 }],
        progression: { battle_pass: season(), battle_pass_missions: MISSIONS } });
});

after(async () => {
    await central?.stop();
});

async function requestsTo(route) {
    return (await central.requests()).filter((r) => r.path === route).map((r) => JSON.parse(r.body || 'null'));
}

async function confirmModal(page, title) {
    await page.waitForFunction((t) => !document.getElementById('modal').classList.contains('hidden')
        && document.getElementById('modalTitle').textContent === t, title, { timeout: 10000 });
    await page.click('#modalOk');
}

async function buyPremium(page) {
    await page.click('[data-bp-buy="premium"]');
    const unlock = page.locator('.battle-pass-track-modal-backdrop [data-bp-buy]');
    await unlock.waitFor({ state: 'visible' });
    assert.equal(await unlock.textContent(), 'Desbloquear por 300 Cash');
    await unlock.click();
    await confirmModal(page, 'Desbloquear Trilha Premium');
}

describe('a staff build on the battle pass page', () => {
    let session;
    before(async () => {
        session = await openAccountPage(central);
        await session.page.addInitScript(() => {
            Object.defineProperty(window, '__VTX_BUILD__', { configurable: true, get: () => 'admin', set() {} });
            window.playerIsStaff = () => true;
        });
        await session.page.reload({ waitUntil: 'load' });
        await signIn(session.page);
        await waitForShell(session.page);
    });
    after(async () => {
        await session?.close();
    });

    test('header, tabs, rail and cards from the service, with a cosmetic preview drawn', async () => {
        const { page } = session;
        await page.locator('#navBattlePass').waitFor({ state: 'visible' });
        await page.click('#navBattlePass');
        await page.waitForSelector('.battle-pass-reward-card');
        assert.equal(await text(page, '.battle-pass-remaining strong'), '3 dias');
        assert.equal(await text(page, '.battle-pass-header .battle-pass-kicker'), 'TEMPORADA · Forja Ancestral');
        assert.equal(await page.locator('.battle-pass-tier-tab').count(), 2);
        assert.equal(await page.locator('.battle-pass-level-node').count(), 3);
        assert.equal(await page.locator('.battle-pass-level-node.is-current').textContent(), '2');
        assert.equal(await text(page, '.battle-pass-level-name'), 'Veterano');
        assert.equal(await page.locator('.battle-pass-frame-preview').count(), 1);
        const labels = await page.$$eval('.battle-pass-reward-label', (els) => els.map((e) => e.textContent));
        assert.deepEqual(labels, ['25 Cash', '150 XP', 'Moldura: Chamas <Vivas>', 'Kit VIP', '500 Cash']);
        // Art from another host and colours that are not colours stay out of the styles.
        const styles = await page.evaluate(() => ({
            hero: document.querySelector('.battle-pass-hero').style.backgroundImage,
            page: document.getElementById('battlePassPage').style.getPropertyValue('--bp-theme-accent'),
            premium: document.querySelectorAll('.battle-pass-tier-tab')[1].style.getPropertyValue('--battle-pass-accent'),
        }));
        assert.deepEqual(styles, { hero: '', page: '#e66f36', premium: '#48b058' });
        await screenshot(page, 'battle-pass.png');
    });

    test('the purchase: track modal, confirmation, a revision conflict and its retry with the same id', async () => {
        const { page } = session;
        await central.scenario({ progression: { battle_pass_bump_revision: true } });
        await central.clearRequests();
        await buyPremium(page);
        await confirmModal(page, 'Operacao do Passe');
        let purchases = await requestsTo('/api/battle-pass/purchase');
        assert.equal(purchases.length, 1);
        assert.equal(purchases[0].expected_revision, 7);

        await buyPremium(page);
        await toastShown(page, 'Passe atualizado.');
        purchases = await requestsTo('/api/battle-pass/purchase');
        assert.equal(purchases.length, 2);
        assert.equal(purchases[1].request_id, purchases[0].request_id);
        assert.equal(purchases[1].expected_revision, 8);
        await page.waitForFunction(() => document.querySelectorAll('.battle-pass-tier-row.is-owned').length === 2);
    });

    test('two quick clicks on "Coletar" send one claim; "Coletar tudo"; a mission', async () => {
        const { page } = session;
        await central.clearRequests();
        await page.evaluate(() => {
            const button = document.querySelector('[data-bp-tier="livre"][data-bp-level="n1"] [data-bp-claim]');
            button.click();
            button.click();
        });
        await page.waitForFunction(() => document.querySelector(
            '[data-bp-tier="livre"][data-bp-level="n1"] .battle-pass-reward-state')?.textContent === 'Coletada');
        await toastShown(page, 'Passe atualizado.');
        assert.equal((await requestsTo('/api/battle-pass/claim')).length, 1);

        await page.click('[data-bp-select="livre"]');
        const all = page.locator('.battle-pass-track-modal-backdrop [data-bp-claim-all]');
        await all.waitFor({ state: 'visible' });
        await all.click();
        await until(async () => (await requestsTo('/api/battle-pass/claim-all')).length === 1, 'the claim of everything');
        // Until the pass is read again, a further action is dropped.
        await toastShown(page, 'Passe atualizado.');
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !document.querySelector('.battle-pass-track-modal-backdrop'));

        await page.click('[data-bp-mission="vencer"]');
        await toastShown(page, 'Missão coletada.');
        await page.waitForFunction(() => !document.querySelector('[data-bp-mission="vencer"]'));
    });

    // Last of this group: the player stops being staff here.
    test('the pass hidden while its page is open: the window shows home, not a blank page', async () => {
        const { page } = session;
        await page.click('#navBattlePass');
        await page.locator('#page-battle-pass').waitFor({ state: 'visible' });
        await page.evaluate(() => {
            window.playerIsStaff = () => false;
            window.updateAdminUI(window.vtxCurrentPlayer);
        });
        await page.waitForFunction(() => document.body.getAttribute('data-page') === 'home');
        const shown = await page.evaluate(() => ({
            body: !document.body.hidden && !document.body.classList.contains('hidden'),
            home: document.getElementById('page-home').getBoundingClientRect().height > 0,
        }));
        assert.deepEqual(shown, { body: true, home: true });
        assert.equal(await page.locator('#page-home').isVisible(), true);
        assert.equal(await page.locator('#navBattlePass').isHidden(), true);
        assert.equal(await page.locator('#page-battle-pass').isHidden(), true);
    });
});

test('without the staff flag the entry stays hidden and the page switches home', async () => {
    const session = await openAccountPage(central);
    try {
        const { page } = session;
        await signIn(page);
        await waitForShell(page);
        assert.equal(await page.locator('#navBattlePass').isHidden(), true);
        await page.evaluate(() => window.switchPage('battle-pass'));
        await page.waitForFunction(() => document.body.getAttribute('data-page') === 'home');
        assert.equal(await page.locator('#navBattlePass').isHidden(), true);
    } finally {
        await session.close();
    }
});
