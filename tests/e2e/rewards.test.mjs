// The rewards centre on the launcher's page, signed in against the fake central service through the
// real commands: the week of the daily-login campaign and its claims (the receipt, the home card, a
// level-locked day, a changed campaign, both unknown outcomes, the automatic refresh), the daily
// missions, and the campaign's error objects as the page's promise receives them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { ANA, openAccountPage, screenshot, signIn, text, toastShown, waitForShell } from './support/account.mjs';
import { startFakeCentral } from './support/fake-central.mjs';
import { until } from './support/wait.mjs';

const TODAY = new Date().toISOString().slice(0, 10);

function week({ revision = 2, available = 2, claimed = available - 1, level = null, nextEligibleAt = null } = {}) {
    const days = [];
    for (let n = 1; n <= 7; n += 1) {
        const status = n <= claimed ? 'claimed' : (n === available ? 'available' : (n === available + 1 ? 'waiting' : 'locked'));
        const day = { day_number: n, status, xp_amount: 50 * n, cash_amount: n % 2 === 0 ? 20 * n : 0,
            highlight: n % 2 === 0 ? 'cash' : (n === 5 ? 'money' : 'xp') };
        if (status === 'claimed')
            day.delivery = { id: `d${n}`, status: 'succeeded' };
        if (n === available && level !== null)
            day.level_required = level;
        if (n === 7)
            day.product_snapshot = { id: 'kit-lendario', name: 'Kit <Lendário>', icon: '🎁' };
        days.push(day);
    }
    return {
        campaign: { id: 'semana-boas-vindas', status: 'active', revision, name: 'Semana de Boas-vindas',
            description: 'Entre todo dia e leve um pacote.' },
        server_date: TODAY,
        next_eligible_at: nextEligibleAt,
        progress: { claimed, total: 7, completed: false },
        days,
    };
}

const QUESTS = {
    date: TODAY,
    quests: [
        { id: 'minerar', name: 'Minerador', description: 'Quebre 64 blocos de pedra.', xp_reward: 80, progress: 64,
            target: 64, completed: true, claimed: false },
        { id: 'explorar', name: 'Explorador', description: '', xp_reward: 120, progress: 3, target: 10,
            completed: false, claimed: false },
        { id: 'diario', name: 'Login do dia', xp_reward: 30, progress: 1, target: 1, completed: true, claimed: true },
    ],
};

let central;

before(async () => {
    central = await startFakeCentral();
});

after(async () => {
    await central?.stop();
});

async function claimBodies() {
    return (await central.requests()).filter((r) => r.path === '/api/rewards/claim').map((r) => JSON.parse(r.body));
}

async function openWeek(page, campaign, quests = QUESTS) {
    await central.scenario({ progression: { rewards: campaign, quests } });
    await page.evaluate(() => window.VTX.rewards.openRewardsPage('week'));
    await page.waitForFunction(() => document.getElementById('rewardsJourneyDays').children.length > 0);
}

describe('signed in on the rewards centre', () => {
    let session;
    before(async () => {
        session = await openAccountPage(central);
        await signIn(session.page);
        await waitForShell(session.page);
    });
    after(async () => {
        await session?.close();
    });

    test('the week: pill, day cards and the claim with its receipt; the home card claims too', async () => {
        const { page } = session;
        await openWeek(page, week());
        assert.equal(await text(page, '#rewardsCampaignProgress'), '1/7 dias');
        assert.equal(await page.locator('#rewardsJourneyDays .rewards-day').count(), 7);
        assert.equal(await text(page, '#rewardsJourneyAction'), 'Resgatar Dia 2');
        assert.equal(await page.locator('.rewards-day--final').getAttribute('data-day'), '7');
        // The product's name is text, never markup.
        assert.equal(await page.locator('.rewards-day--final .rewards-day-loot').textContent(), '350 XP + Kit <Lendário>');
        await screenshot(page, 'rewards-week.png');

        await central.clearRequests();
        await page.click('#rewardsJourneyAction');
        await toastShown(page, 'Recompensa resgatada!');
        await page.waitForFunction(() => document.querySelector('.rewards-receipt-title')?.textContent === 'Recibo · Dia 2');
        assert.equal(await text(page, '.rewards-receipt-grant'), '+100 XP · +40 Cash');
        const bodies = await claimBodies();
        assert.equal(bodies.length, 1);
        assert.deepEqual(Object.keys(bodies[0]), ['campaign_id', 'expected_revision', 'request_id']);
        assert.equal(bodies[0].expected_revision, 2);
        assert.equal(await text(page, '#rewardsCampaignProgress'), '2/7 dias');

        await central.scenario({ progression: { rewards: week({ available: 3 }) } });
        await page.evaluate(() => window.switchPage('home'));
        await page.evaluate(() => window.VTX.rewards.refreshRewards({ silent: true }));
        await page.locator('#homeRewards').waitFor({ state: 'visible' });
        assert.equal(await text(page, '#homeRewardsClaim'), 'Resgatar Dia 3');
        assert.equal(await text(page, '#homeRewardsProgressLabel'), '2/7');
        await screenshot(page, 'rewards-home-card.png');
        await page.click('#homeRewardsClaim');
        await toastShown(page, 'Recompensa resgatada!');
        await page.waitForFunction(() => document.getElementById('homeRewardsProgressLabel').textContent === '3/7');
    });

    test('a level-locked day is shown and cannot be claimed', async () => {
        const { page } = session;
        await openWeek(page, week({ level: 20 }));
        assert.equal(await text(page, '#rewardsJourneyAction'), 'Nível 20 necessário');
        assert.equal(await page.locator('#rewardsJourneyAction').isDisabled(), true);
        assert.equal(await text(page, '#rewardsJourneyStatus'), 'O pacote de hoje exige nível 20.');
        assert.equal(await page.locator('.rewards-day--level-locked').count(), 1);
        assert.equal(await page.locator('#rewardsJourneyTabBadge').isHidden(), true);
    });

    test('a changed campaign: its notice, and the next click is a new attempt', async () => {
        const { page } = session;
        await openWeek(page, week());
        await central.scenario({ progression: { rewards_bump_revision: true } });
        await central.clearRequests();
        await page.click('#rewardsJourneyAction');
        await toastShown(page, 'A campanha mudou. Tente resgatar novamente.');
        await page.waitForFunction(() => !document.getElementById('rewardsJourneyAction').disabled);
        assert.equal(await text(page, '#rewardsJourneyStatus'), 'A campanha mudou. Tente resgatar novamente.');
        await page.click('#rewardsJourneyAction');
        await toastShown(page, 'Recompensa resgatada!');
        const bodies = await claimBodies();
        assert.equal(bodies.length, 2);
        assert.notEqual(bodies[0].request_id, bodies[1].request_id);
        assert.deepEqual(bodies.map((b) => b.expected_revision), [2, 3]);
    });

    test('applied without an answer: the refreshed view confirms the claim', async () => {
        const { page } = session;
        await openWeek(page, week());
        // Every answer is lost (the HTTP client may send a request again on a fresh connection).
        await central.scenario({ faults: { '/api/rewards/claim': { hang_up: true } } });
        await page.click('#rewardsJourneyAction');
        await toastShown(page, 'Resgate confirmado pela Central.');
        await central.scenario({ faults: { '/api/rewards/claim': null } });
        assert.equal(await text(page, '#rewardsJourneyStatus'), 'Resgate confirmado pela Central.');
        assert.notEqual(await text(page, '#rewardsJourneyAction'), 'Tentar novamente');
    });

    test('not applied and no answer: the retry is the same claim and goes through', async () => {
        const { page } = session;
        await openWeek(page, week());
        await central.clearRequests();
        await central.scenario({ faults: { '/api/rewards/claim': { status: 500, hang_up: true } } });
        await page.click('#rewardsJourneyAction');
        await page.waitForFunction(() => document.getElementById('rewardsJourneyAction').textContent === 'Tentar novamente'
            && !document.getElementById('rewardsJourneyAction').disabled);
        assert.match(await text(page, '#rewardsJourneyStatus'), /^Falha de rede \(/);
        await central.scenario({ faults: { '/api/rewards/claim': null } });
        await page.click('#rewardsJourneyAction');
        await toastShown(page, 'Recompensa resgatada!');
        const ids = new Set((await claimBodies()).map((b) => b.request_id));
        assert.equal(ids.size, 1);
    });

    test('the next package opening a second from now brings one silent refresh about 2.5 s later', async () => {
        const { page } = session;
        const reads = async () => (await central.requests()).filter((r) => r.path === '/api/rewards/current').length;
        const opensAt = Date.now() + 1000;
        await central.scenario({ progression: { rewards: week({ nextEligibleAt: new Date(opensAt).toISOString() }) } });
        // Beside the page's timer for the refresh, the test sets one in the page that falls due a
        // second after the refresh should (the moment with its 1.5 s margin, and no sooner than a
        // second after the view) and notes how many calls the page had made by then. A page's timers
        // fire in the order they fall due, so a busy machine delays both without changing their order.
        const refreshedAt = await page.evaluate(async (moment) => {
            await window.VTX.rewards.refreshRewards({ silent: true });
            setTimeout(() => {
                window.__laterTimerCalls = window.__vtxTestHook.calls.length;
            }, Math.max(moment + 1500 - Date.now(), 1000) + 1000);
            return window.__vtxTestHook.calls.length;
        }, opensAt);
        const start = Date.now();
        const before = await reads();
        // The view that comes back names no further moment, so no further timer follows it.
        await central.scenario({ progression: { rewards: week() } });
        await until(async () => (await reads()) > before, 'the automatic refresh', 8000, 50);
        const waited = Date.now() - start;
        assert.ok(waited > 1800, `refreshed after ${waited} ms`);
        assert.equal(await reads(), before + 1);
        await until(() => page.evaluate(() => window.__laterTimerCalls !== undefined), 'the later timer');
        const { automatic, later } = await page.evaluate((from) => ({
            automatic: window.__vtxTestHook.calls.findIndex((c, i) => i >= from && c.cmd === 'rewards_current'),
            later: window.__laterTimerCalls,
        }), refreshedAt);
        assert.ok(automatic >= 0 && automatic < later, `the refresh is call ${automatic}, the timer came at ${later}`);
    });

    test('missions: progress bars, the claim and a refusal', async () => {
        const { page } = session;
        await central.scenario({ progression: { quests: QUESTS, quest_claim_ok: true } });
        await page.evaluate(() => window.VTX.rewards.openRewardsPage('missions'));
        await page.waitForFunction(() => document.querySelectorAll('#rewardsMissionsList .quest-item').length === 3);
        assert.equal(await text(page, '#rewardsMissionsSummary'), '1 missão coletável · +30 XP recebido hoje');
        const widths = await page.$$eval('.quest-item-progress-fill', (els) => els.map((e) => e.style.width));
        assert.deepEqual(widths, ['100%', '30%', '100%']);
        await screenshot(page, 'rewards-missions.png');
        await page.click('[data-mission-claim="minerar"]');
        await toastShown(page, '+80 XP coletados!');
        assert.equal(await page.locator('.quest-item').first().locator('.quest-item-state').textContent(), 'Coletada');
        assert.equal(await text(page, '#rewardsMissionsSummary'), '0 missões coletáveis · +110 XP recebido hoje');

        const refused = { ...QUESTS, quests: QUESTS.quests.map((q) => ({ ...q, claimed: q.id === 'diario' })) };
        await central.scenario({ progression: { quests: refused, quest_claim_ok: false } });
        await page.evaluate(() => window.VTX.rewards.refreshRewards({ silent: true }));
        await page.waitForSelector('[data-mission-claim="minerar"]');
        await page.click('[data-mission-claim="minerar"]');
        await toastShown(page, 'Não foi possível coletar a missão.');
        await page.waitForSelector('[data-mission-claim="minerar"]:not([disabled])');
        assert.equal(await page.locator('.quest-item').first().locator('.quest-item-state').textContent(), 'Pronta para coletar');
    });

    test("the page's promise receives the very error object, and argument refusals as texts", async () => {
        const { page } = session;
        await central.scenario({ progression: { rewards: week({ revision: 5 }) } });
        const stale = await page.evaluate(() => window.bridgeInvoke('rewards_claim',
            { campaignId: 'semana-boas-vindas', expectedRevision: 4, requestId: 'r-stale' }).catch((e) => e));
        assert.deepEqual(stale, { code: 'stale_revision', message: 'A campanha mudou.', status: 409, current_revision: 5 });
        const mistyped = await page.evaluate(() => window.bridgeInvoke('rewards_claim',
            { campaignId: 'c', expectedRevision: '4', requestId: 'r' }).catch((e) => e));
        assert.equal(typeof mistyped, 'string');
        assert.ok(mistyped.startsWith('invalid args `expectedRevision` for command `rewards_claim`: '), mistyped);
    });
});

function closedPort() {
    return new Promise((resolve) => {
        const server = net.createServer();
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

test('a central address holding "sess" that refuses connections is a network error, not a sign-in one', async () => {
    // The address comes from config.json here, so it can change under a signed-in launcher.
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vtx-e2e-rewards-'));
    const config = path.join(home, '.Vantorix', 'config.json');
    fs.mkdirSync(path.dirname(config), { recursive: true });
    fs.writeFileSync(config, JSON.stringify({ central_url: central.url }));
    const session = await openAccountPage(central, { env: { HOME: home, XDG_RUNTIME_DIR: home, VTX_CENTRAL_URL: '' } });
    try {
        await signIn(session.page, ANA);
        await waitForShell(session.page);
        const address = `http://127.0.0.1:${await closedPort()}/sessao-login`;
        fs.writeFileSync(config, JSON.stringify({ central_url: address }));
        const failure = await session.page.evaluate(() => window.bridgeInvoke('rewards_claim',
            { campaignId: 'c', expectedRevision: 1, requestId: 'r' }).catch((e) => e));
        assert.equal(failure.code, 'network_error');
        assert.ok(failure.message.startsWith(`Falha de rede (${address}`), failure.message);
        assert.equal('status' in failure, false);
    } finally {
        await session.close();
        fs.rmSync(home, { recursive: true, force: true });
    }
});
