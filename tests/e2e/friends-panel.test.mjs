// The friends panel, the hover card and the profile modal between two launchers (Ana and Bruno,
// homes of their own) on one fake central service: requests, presence and the playing notice,
// likes, removal and sign-out; the referral block of the profile page; hostile values from the
// service shown as text.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { ANA, openAccountPage, screenshot, signIn, text, waitForShell } from './support/account.mjs';
import { startFakeCentral } from './support/fake-central.mjs';
import { twoPagePeriods, until } from './support/wait.mjs';

const BRUNO = { email: 'bruno@vantorix.test', password: 'senha-do-bruno', username: 'Bruno' };
const BIA = { email: 'bia@vantorix.test', password: 'senha-da-bia', username: 'Bia' };
// Page periods at 15 %: the presence loop polls every 3 s, a refresh waits 1.8 s for the list, the
// hover card shows after 33 ms. A friend stays online for two polls after the last.
const TIME_SCALE = 0.15;
const POLL_MS = 20000 * TIME_SCALE;
const PRESENCE_WINDOW_MS = 2 * POLL_MS + 1000;

// Counts the "Amigo jogando" notices that reach the toast stack, from the start of the page.
function countPlayingNotices() {
    window.__friendNotices = 0;
    new MutationObserver((records) => {
        for (const r of records)
            for (const node of r.addedNodes)
                if (node.classList?.contains('friend-toast'))
                    window.__friendNotices += 1;
    }).observe(document.documentElement, { childList: true, subtree: true });
}

async function openSignedIn(central, account, { timeScale = TIME_SCALE } = {}) {
    const session = await openAccountPage(central, { timeScale });
    await session.page.addInitScript(countPlayingNotices);
    await session.page.evaluate(countPlayingNotices);
    await signIn(session.page, account);
    await waitForShell(session.page);
    await session.page.evaluate(() => window.switchPage('home'));
    return session;
}

const rowStatus = (page, name) => page.evaluate((n) => {
    const row = Array.from(document.querySelectorAll('#friendsList .friend-row'))
        .find((r) => r.querySelector('.friend-name')?.textContent === n);
    return row ? row.querySelector('.friend-status-text').textContent : null;
}, name);

async function waitForRowStatus(page, name, status, what) {
    await until(async () => (await rowStatus(page, name)) === status, what, 20000);
}

// Two presence polls of the session's page from now: two `friends_list` calls made after this point
// have been answered (the poll acts on each answer as it comes).
async function twoPresencePolls(session) {
    const from = (await session.calls('friends_list')).length;
    await until(async () => (await session.calls('friends_list')).slice(from).filter((c) => c.settled).length >= 2,
        'two presence polls', 20000);
}

describe('two launchers befriend each other', () => {
    let central;
    let ana;
    let bruno;
    before(async () => {
        central = await startFakeCentral();
        await central.scenario({ accounts: [ANA, BRUNO, BIA], friends: { presence_window_ms: PRESENCE_WINDOW_MS } });
        [ana, bruno] = await Promise.all([openSignedIn(central, ANA), openSignedIn(central, BRUNO)]);
    });
    after(async () => {
        await Promise.all([ana?.close(), bruno?.close()]);
        await central?.stop();
    });

    test('a request found in the add dialog, declined, then asked again and accepted', async () => {
        const b = bruno.page;
        await b.click('#btnAddFriend');
        await b.locator('#friendsAddModal').waitFor({ state: 'visible' });
        // The search runs a moment after the typing; under three characters it only clears the
        // feedback line, so a line put there first shows when it has run.
        await b.evaluate(() => window.VTX.module('friends').setFriendsFeedback('…', 'info'));
        await b.fill('#friendsAddInput', 'An');
        await until(async () => (await text(b, '#friendsFeedback')) === '', 'the search run for "An"');
        assert.equal(await b.locator('#friendsSearchDropdown').isVisible(), false);
        assert.deepEqual(await bruno.calls('friends_search'), []);
        await b.fill('#friendsAddInput', 'Ana');
        const hit = b.locator('#friendsSearchDropdown .friends-search-item');
        await hit.first().waitFor({ state: 'visible' });
        assert.equal(await hit.count(), 1);
        assert.equal(await text(b, '.friends-search-item-name'), 'Ana');
        await hit.first().click();
        await b.locator('#playerProfileModal').waitFor({ state: 'visible' });
        await b.click('#ppModalAddBtn');
        await b.locator('#playerProfileModal').waitFor({ state: 'hidden' });
        assert.deepEqual((await bruno.calls('friends_add')).map((c) => Object.keys(c.args)), [['playerId']]);

        const a = ana.page;
        const incoming = a.locator('#friendsList .friends-pending-item.pending_received');
        await incoming.waitFor({ state: 'visible', timeout: 20000 });
        assert.equal(await a.locator('#friendsRequestsNotifyDot').isVisible(), true);
        await screenshot(a, 'friends-panel-requests.png');
        await a.click('#friendsList [data-action="reject"]');
        await incoming.waitFor({ state: 'detached', timeout: 20000 });
        assert.equal(await a.locator('#friendsRequestsNotifyDot').isVisible(), false);

        const again = await b.evaluate(() => window.VTX.module('friends').addFriendByUsername('Ana', null));
        assert.equal(again.ok, true);
        await incoming.waitFor({ state: 'visible', timeout: 20000 });
        await a.click('#friendsList [data-action="accept"]');
        for (const page of [a, b]) {
            await until(async () => (await text(page, '#friendsGroupCount')) === '(1/1)', 'the count (1/1)', 20000);
        }
        await waitForRowStatus(a, 'Bruno', 'No launcher', 'Bruno in the launcher');
        await waitForRowStatus(b, 'Ana', 'No launcher', 'Ana in the launcher');
    });

    test('a friend who plays shows the pack and raises one notice; stopping raises none', async () => {
        const a = ana.page;
        const before = await a.evaluate(() => window.__friendNotices);
        await bruno.page.evaluate(() => window.bridgeInvoke('friends_set_playing',
            { modpackId: 'gravemire', modpackName: 'Gravemire' }));
        await waitForRowStatus(a, 'Bruno', 'Jogando Gravemire', 'Bruno playing');
        await until(() => a.evaluate((n) => window.__friendNotices === n + 1, before), 'one playing notice', 10000);
        const notice = await a.evaluate(() => {
            const node = document.querySelector('.friend-toast');
            return node ? [node.querySelector('.friend-toast-label').textContent,
                node.querySelector('.friend-toast-subtitle').textContent] : null;
        });
        if (notice)  // it may already have left: it lives 750 ms
            assert.deepEqual(notice, ['Amigo jogando', 'Gravemire']);
        await twoPresencePolls(ana);  // the same activity raises nothing more
        assert.equal(await a.evaluate(() => window.__friendNotices), before + 1);

        await bruno.page.evaluate(() => window.bridgeInvoke('friends_clear_playing'));
        await waitForRowStatus(a, 'Bruno', 'No launcher', 'Bruno back in the launcher');
        await twoPresencePolls(ana);
        assert.equal(await a.evaluate(() => window.__friendNotices), before + 1);
    });

    test('the hover card after its delay, with the reputation and its side near the left edge', async () => {
        const a = ana.page;
        const row = a.locator('#friendsList .friend-row').first();
        await row.hover();
        await a.locator('#friendHoverCard').waitFor({ state: 'visible' });
        await until(async () => /^\d+$/.test(await text(a, '#fhReputation')), 'the reputation', 10000);
        assert.equal(await text(a, '#fhName'), 'Bruno');
        assert.equal(await text(a, '#fhActivity'), 'No launcher');
        const placed = await a.evaluate(() => {
            const r = document.querySelector('#friendsList .friend-row').getBoundingClientRect();
            const card = document.getElementById('friendHoverCard');
            const c = card.getBoundingClientRect();
            return { flip: card.classList.contains('friend-hover-card--flip'), needs: r.left - 10 < c.width + 14,
                rightOfRow: c.left >= r.right };
        });
        assert.equal(placed.flip, placed.needs);
        if (placed.flip)
            assert.equal(placed.rightOfRow, true);
        await screenshot(a, 'friends-hover-card.png');
        await a.mouse.move(1270, 790);
        await a.locator('#friendHoverCard').waitFor({ state: 'hidden' });

        // An anchor at the window's left edge: the card goes to its right, flipped.
        const flipped = await a.evaluate(async () => {
            const anchor = document.createElement('div');
            anchor.style.cssText = 'position:fixed;left:4px;top:300px;width:60px;height:30px';
            document.body.appendChild(anchor);
            window.VTX.module('friends').schedulePlayerHoverCard(anchor, { id: 2, username: 'Bruno' });
            const card = document.getElementById('friendHoverCard');
            while (card.classList.contains('hidden'))
                await new Promise((resolve) => setTimeout(resolve, 5));
            const c = card.getBoundingClientRect();
            const r = anchor.getBoundingClientRect();
            const flip = card.classList.contains('friend-hover-card--flip');
            window.VTX.module('friends').hidePlayerHoverCard(true);
            anchor.remove();
            return { flip, left: c.left, anchorRight: r.right };
        });
        assert.equal(flipped.flip, true);
        assert.ok(flipped.left >= flipped.anchorRight, JSON.stringify(flipped));
    });

    test('the modal for a friend, a pending request and oneself; a like shows on the count', async () => {
        const a = ana.page;
        await a.locator('#friendsList .friend-row').first().click();
        await a.locator('#playerProfileModal').waitFor({ state: 'visible' });
        const visible = (page, ids) => page.evaluate((list) => list.map((id) => !document.getElementById(id).classList.contains('hidden')), ids);
        const buttons = ['ppModalAddBtn', 'ppModalRemoveBtn', 'ppModalChatBtn', 'ppModalGoProfileBtn'];
        assert.deepEqual(await visible(a, buttons), [false, true, true, false]);
        await until(async () => !(await a.locator('#ppModalLikeBtn').isDisabled()), 'the like button', 10000);
        await a.click('#ppModalLikeBtn');
        await until(async () => (await text(a, '#ppModalLikeCount')) === '1', 'the like counted', 10000);
        assert.equal(await a.locator('#ppModalLikeBtn.liked').count(), 1);
        await screenshot(a, 'friends-profile-modal.png');
        await a.click('#playerProfileClose');

        // A request to Bia stays pending: her profile offers its cancelling.
        const asked = await a.evaluate(() => window.VTX.module('friends').addFriendByUsername('Bia', null));
        assert.equal(asked.ok, true);
        await a.locator('#friendsList .friends-pending-item.pending_sent').waitFor({ timeout: 20000 });
        await a.evaluate(() => window.VTX.module('friends').openPlayerProfileFromPartial(
            { id: 3, username: 'bia', relation: 'pending_sent' }));
        assert.deepEqual(await visible(a, buttons), [true, false, false, false]);
        assert.equal(await a.locator('#ppModalAddBtn.is-pending-request').count(), 1);
        assert.equal(await text(a, '#ppModalAddBtn span'), 'Solicitacao pendente');
        await a.click('#playerProfileClose');

        // A like answer for Bruno that comes after the modal moved on to Bia is dropped.
        await ana.setAnswer('player_like_status', { delayMs: 600 });
        await a.evaluate(() => window.VTX.module('friends').openPlayerProfileFromPartial({ id: 2, username: 'Bruno' }));
        await ana.setAnswer('player_like_status', null);
        await a.evaluate(() => window.VTX.module('friends').openPlayerProfileFromPartial(
            { id: 3, username: 'bia', relation: 'pending_sent' }));
        await until(async () => (await text(a, '#ppModalLikeCount')) === '0', 'Bia\'s count', 10000);
        // The late call is Bruno's last. Its record is marked answered just before the page goes on
        // with the answer, in the same turn of the page's event loop.
        const lateAnswered = async () => (await ana.calls('player_like_status')).filter((c) => c.args.playerId === 2)
            .at(-1).settled;
        await until(lateAnswered, 'the late answer', 10000);
        assert.equal(await text(a, '#ppModalLikeCount'), '0');
        assert.equal(await text(a, '#ppModalName'), 'bia');
        await a.click('#playerProfileClose');

        // Bruno's own profile: the like counted, and the running pack.
        const b = bruno.page;
        await b.evaluate(() => {
            window.state.runningPackId = 'gravemire';
            window.state.packs = [{ id: 'gravemire', name: 'Gravemire' }];
        });
        assert.equal(await b.evaluate(() => window.VTX.module('friends').openSelfPlayerProfileModal()), true);
        await b.locator('#playerProfileModal').waitFor({ state: 'visible' });
        assert.deepEqual(await visible(b, buttons), [false, false, false, true]);
        assert.equal(await text(b, '#ppModalActivityLabel'), 'Jogando agora');
        assert.equal(await text(b, '#ppModalActivityValue'), 'Gravemire');
        await until(async () => (await text(b, '#ppModalLikeCount')) === '1', 'Ana\'s like on Bruno', 10000);
        assert.equal(await b.locator('#ppModalLikeBtn').isDisabled(), true);
        await b.click('#playerProfileClose');
        await b.evaluate(() => { window.state.runningPackId = null; });
    });

    test('a signed-out friend goes offline after the window; the signed-out page calls no friends command', async () => {
        const b = bruno.page;
        await b.evaluate(() => document.getElementById('btnLogout').click());
        await b.locator('#loginScreen').waitFor({ state: 'visible', timeout: 20000 });
        const signedOutAt = (await bruno.calls()).length;
        await waitForRowStatus(ana.page, 'Bruno', 'Offline', 'Bruno offline');
        // Two periods of the presence loop on Bruno's page, which a loop left running would fill.
        await twoPagePeriods(b, POLL_MS);
        const later = (await bruno.calls()).slice(signedOutAt).map((c) => c.cmd);
        assert.deepEqual(later.filter((cmd) => cmd.startsWith('friends_')), []);
        assert.equal(await text(b, '#friendsGroupCount'), '(0/0)');
    });

    test('removing a friend from the modal', async () => {
        const a = ana.page;
        await a.locator('#friendsList .friend-row').first().click();
        await a.locator('#playerProfileModal').waitFor({ state: 'visible' });
        await a.click('#ppModalRemoveBtn');
        await a.locator('#playerProfileModal').waitFor({ state: 'hidden' });
        await until(() => a.evaluate(() => Array.from(document.querySelectorAll('.vtx-toast'))
            .some((t) => t.textContent === 'Amigo removido.')), 'the removal toast', 10000);
        await until(async () => (await a.locator('#friendsList .friend-row').count()) === 0, 'the row gone', 10000);
        assert.deepEqual((await ana.calls('friends_remove')).map((c) => c.args), [{ friendId: 2 }]);
    });
});

describe('one launcher: referrals and hostile values', () => {
    const HOSTILE = '<img src=x onerror="window.__pwned=1">"\'><b>x</b>javascript:alert(1)';
    const MAL = { email: 'mal@vantorix.test', password: 'senha-do-mal', username: HOSTILE };
    let central;
    let ana;
    before(async () => {
        central = await startFakeCentral();
        await central.scenario({ accounts: [ANA, MAL, { ...BIA, username: `Bia${HOSTILE}` }] });
        await central.scenario({
            friends: {
                friendships: [[ANA.email, MAL.email]],
                requests: [[BIA.email, ANA.email]],
                players: { [HOSTILE]: { status_text: HOSTILE } },
                message: HOSTILE,
            },
            referrals: {
                me: { data: { referral: { status: 'validated', referrer: { uuid: 'u', username: 'Bia' } },
                    validated_referral_count: 2, pending_referral_count: 1 } },
                top: { data: { entries: [{ rank: 1, player: { uuid: 'u', username: 'Bia' }, validated_referral_count: 2 }] } },
            },
        });
        // Periods as written: the profile page gives the referral commands 4.5 s.
        ana = await openSignedIn(central, ANA, { timeScale: 0 });
    });
    after(async () => {
        await ana?.close();
        await central?.stop();
    });

    test('the profile page shows the referral and the ranking', async () => {
        const a = ana.page;
        await a.evaluate(() => window.switchPage('profile'));
        await until(async () => (await a.evaluate(() => document.getElementById('profileReferralStatus').dataset.status)) === 'validated',
            'the referral shown', 20000).catch(async (error) => {
            throw new Error(`${error.message}: ${await text(a, '#profileReferralStatus')} / ${await text(a, '#profileReferralDetail')}`);
        });
        assert.equal(await text(a, '#profileReferralDetail'), 'Indicado por Bia.');
        assert.equal(await text(a, '#profileValidatedReferralCount'), '2');
        assert.equal(await text(a, '#profilePendingReferralCount'), '1');
        assert.match(await text(a, '#profileReferralRanking'), /Bia/);
        await central.scenario({ referrals: { me: { referral: { status: 'pending', referrer: { username: HOSTILE } } } } });
        await a.evaluate(() => window.VTX.module('profile').refreshReferrals());
        await a.waitForFunction(() => document.getElementById('profileReferralStatus').dataset.status === 'pending');
        assert.equal(await text(a, '#profileReferralDetail'), `Indicado por ${HOSTILE}. Aguardando validação.`);
        await a.evaluate(() => window.switchPage('home'));
    });

    test('names, status lines, messages and errors from the service show as text', async () => {
        const a = ana.page;
        await a.evaluate(() => window.switchPage('home'));
        await waitForRowStatus(a, HOSTILE, HOSTILE, 'the hostile friend listed with its status line');
        const names = await a.evaluate(() => Array.from(document.querySelectorAll('#friendsList .friend-name, #friendsList .friends-pending-name'))
            .map((n) => n.textContent));
        assert.deepEqual(names.sort(), [`Bia${HOSTILE}`, HOSTILE].sort());

        await a.locator('#friendsList .friend-row').first().hover();
        await a.locator('#friendHoverCard').waitFor({ state: 'visible' });
        assert.equal(await text(a, '#fhName'), HOSTILE);
        assert.equal(await text(a, '#fhStatus'), HOSTILE);
        await a.locator('#friendsList .friend-row').first().click();
        await a.locator('#playerProfileModal').waitFor({ state: 'visible' });
        assert.equal(await text(a, '#ppModalName'), HOSTILE);
        await a.click('#playerProfileClose');

        await a.click('#btnAddFriend');
        await a.fill('#friendsAddInput', 'Bia');
        await a.locator('#friendsSearchDropdown .friends-search-item').first().waitFor();
        assert.equal(await text(a, '.friends-search-item-name'), `Bia${HOSTILE}`);
        // The service's message and its refusal's detail, as toasts and on the feedback line.
        // Bia asked first: adding her accepts at once.
        const added = await a.evaluate(() => window.VTX.module('friends').addFriendByUsername(null, 3));
        assert.equal(added.message, HOSTILE);
        const toasts = await a.evaluate(() => Array.from(document.querySelectorAll('.vtx-toast')).map((t) => t.textContent));
        assert.ok(toasts.includes(HOSTILE), JSON.stringify(toasts));
        await central.scenario({ faults: { '/api/friends': { status: 400, body: { detail: HOSTILE }, times: 5 } } });
        await a.fill('#friendsAddInput', 'Bia!');
        await until(async () => (await text(a, '#friendsFeedback')) === HOSTILE && !(await a.locator('#friendsSearchDropdown').isVisible()),
            'the refusal shown', 10000);
        await a.click('#friendsAddModalClose');
        // Nothing of the values became an element or ran.
        assert.equal(await a.evaluate(() => window.__pwned), undefined);
        const made = await a.evaluate(() => ['#friendsList', '#friendHoverCard', '#playerProfileModal', '#friendsAddModal',
            '#steamToasts', '#profileReferralRanking', '#profileReferralDetail'].map((sel) => document.querySelector(sel))
            .filter(Boolean).reduce((n, host) => n + host.querySelectorAll('img[src="x"], b').length, 0));
        assert.equal(made, 0);
    });
});
