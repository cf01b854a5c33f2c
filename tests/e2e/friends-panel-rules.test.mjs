// The friends panel's own rules on the launcher's page with canned command answers: the refresh's
// one retry after a refused login, the playing notices against the toast stack, the filter and
// the list modes, and the search's keys.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { waitForSignInScreen } from './support/account.mjs';
import { openHookedPage } from './support/doubles.mjs';
import { loadSignedInFeatures } from './support/session.mjs';
import { until } from './support/wait.mjs';

const player = (id, username, extra = {}) => ({ id, uuid: `uuid-${id}`, username, online: true, status_text: '',
    activity: null, last_seen_at: null, frame: null, nameplate: null, banner: null, nick_color: null,
    nick_effect: null, nick_font: null, ...extra });
const playing = (id, username, pack) => player(id, username, { activity: { type: 'playing', modpack_id: pack, modpack_name: pack } });
const state = (friends, incoming = [], outgoing = []) => ({ friends, online_count: friends.filter((f) => f.online).length,
    requests_incoming: incoming, requests_outgoing: outgoing });

describe('friends panel rules', () => {
    let session;
    let page;
    before(async () => {
        session = await openHookedPage({ env: { VTX_CENTRAL_URL: 'http://127.0.0.1:9' }, timeScale: 0.05 });
        page = session.page;
        // The start-up finds no session and shows the sign-in screen, which stops the presence loop
        // and clears the panel: on a slow machine that would land in the middle of a case.
        await waitForSignInScreen(page);
        await loadSignedInFeatures(page);
        await page.waitForFunction(() => window.VTX.module('friends').has('refreshFriends'));
    });
    after(async () => {
        await page?.evaluate(() => window.VTX.module('friends').stopFriendsPresenceLoop());
        await session?.close();
    });
    const friends = (op, ...args) => page.evaluate(([name, values]) => window.VTX.module('friends')[name](...values), [op, args]);
    const count = async (cmd) => (await session.calls(cmd)).length;

    test('a refused login gets one renewal and one more read; failing again empties the panel', async () => {
        await friends('renderFriendsState', state([player(7, 'Bia')]));
        await session.setAnswer('friends_list', { err: 'Faca login para usar amigos.' });
        await session.setAnswer('auth_refresh_session', { ok: null });
        // (The start-up's switch to the home page may refresh as well: only the order counts.)
        const since = async (start) => (await session.calls()).slice(start).map((c) => c.cmd)
            .filter((cmd) => cmd === 'friends_list' || cmd === 'auth_refresh_session');
        let start = (await session.calls()).length;
        await friends('refreshFriends');
        const road = await since(start);
        assert.equal(road[0], 'friends_list', road.join());
        assert.ok(road.indexOf('auth_refresh_session') > 0, road.join());
        assert.ok(road.indexOf('auth_refresh_session') < road.lastIndexOf('friends_list'), road.join());
        assert.equal(await page.textContent('#friendsFeedback'), 'Não foi possível carregar amigos.');
        assert.equal(await page.textContent('#friendsGroupCount'), '(0/0)');
        assert.equal(await page.locator('#friendsList > *').count(), 0);

        // Any other failure shows its own text, without a renewal.
        await session.setAnswer('friends_list', { err: 'Erro no servidor. Tente novamente.' });
        start = (await session.calls()).length;
        await friends('refreshFriends');
        assert.deepEqual((await since(start)).filter((cmd) => cmd === 'auth_refresh_session'), []);
        assert.equal(await page.textContent('#friendsFeedback'), 'Erro no servidor. Tente novamente.');
    });

    test('notices: none for the first list, one per friend who starts, at most three on the stack', async () => {
        await session.setAnswer('friends_presence_ping', { ok: null });
        await session.setAnswer('friends_list', { ok: state([playing(1, 'A', 'x'), player(2, 'B'), player(3, 'C'), player(4, 'D'), player(5, 'E')]) });
        const polls = await count('friends_list');
        await friends('startFriendsPresenceLoop');
        await until(async () => (await count('friends_list')) > polls, 'the first poll', 5000);
        assert.equal(await page.locator('.friend-toast').count(), 0);
        // Two general toasts wait on the stack; four friends start, A changes pack. The notices of
        // one poll come together, and the periods are short here: the stack is looked at when the
        // fourth notice has come, before any of them can time out.
        await page.evaluate(() => {
            window.showToast('um');
            window.showToast('dois');
            const stack = document.getElementById('steamToasts');
            let notices = 0;
            const watch = new MutationObserver((records) => {
                for (const r of records)
                    notices += [...r.addedNodes].filter((n) => n.classList?.contains('friend-toast')).length;
                if (notices < 4)
                    return;
                watch.disconnect();
                window.__liveToasts = Array.from(stack.children).filter((n) => !n.classList.contains('leaving'))
                    .map((n) => n.classList.contains('friend-toast') ? 'friend' : 'general');
            });
            watch.observe(stack, { childList: true });
        });
        await session.setAnswer('friends_list', { ok: state([playing(1, 'A', 'y'), playing(2, 'B', 'x'), playing(3, 'C', 'x'),
            playing(4, 'D', 'x'), player(5, 'E')]) });
        await page.waitForFunction(() => window.__liveToasts, null, { timeout: 10000 });
        assert.deepEqual(await page.evaluate(() => window.__liveToasts), ['friend', 'friend', 'friend']);
        await friends('stopFriendsPresenceLoop');
        assert.equal(await page.evaluate(() => document.getElementById('steamToasts').children.length), 0);
    });

    test('the filter matches names in any case and never hides requests; the modes and their empty texts', async () => {
        const request = { id: 9, player: player(8, 'Caio'), created_at: 'c' };
        await friends('renderFriendsState', state([player(1, 'alice'), player(2, 'Bob')], [request]));
        const rows = () => page.evaluate(() => Array.from(document.querySelectorAll('#friendsList .friend-name, #friendsList .friends-pending-name'))
            .map((n) => n.textContent));
        assert.deepEqual(await rows(), ['Caio', 'alice', 'Bob']);
        assert.equal(await page.locator('#friendsList .friends-list-divider').count(), 1);
        await page.evaluate(() => {
            const input = document.getElementById('friendsFilterInput');
            input.value = 'ALI';
            input.dispatchEvent(new Event('input'));
        });
        assert.deepEqual(await rows(), ['Caio', 'alice']);
        await page.evaluate(() => {
            const input = document.getElementById('friendsFilterInput');
            input.value = 'zz';
            input.dispatchEvent(new Event('input'));
        });
        assert.deepEqual(await rows(), ['Caio']);
        assert.equal(await page.evaluate(() => document.getElementById('friendsFilterEmpty').classList.contains('hidden')), false);
        await friends('renderFriendsState', state([player(1, 'alice')]));
        await page.evaluate(() => document.querySelector('[data-friends-filter="requests"]').click());
        assert.deepEqual(await rows(), []);
        assert.equal(await page.textContent('#friendsEmpty'), 'Nenhuma solicitação.');
        assert.equal(await page.evaluate(() => document.getElementById('friendsEmpty').classList.contains('hidden')), false);
        await friends('clearFriendsUI');
        assert.equal(await page.evaluate(() => document.querySelector('[data-friends-filter="all"]').classList.contains('is-active')), true);
    });

    test('a redraw of a long list keeps the rows that show the same and asks for no skin again', async () => {
        await session.setAnswer('auth_get_skin_data_url_by_uuid', { ok: null });
        const many = Array.from({ length: 30 }, (_, i) => player(100 + i, `P${i}`, { online: false }));
        const skins = await count('auth_get_skin_data_url_by_uuid');
        await friends('renderFriendsState', state(many));
        await page.waitForFunction(() => document.querySelectorAll('#friendsList .friend-avatar.is-ready').length === 30);
        assert.equal(await count('auth_get_skin_data_url_by_uuid'), skins + 30);
        // Each row is marked; a redraw shows which rows are the same elements.
        const marked = () => page.evaluate(() => Array.from(document.querySelectorAll('#friendsList .friend-row'),
            (row) => [row.querySelector('.friend-name').textContent, row.__mark ?? null,
                row.querySelector('.friend-status-text').textContent]));
        await page.evaluate(() => document.querySelectorAll('#friendsList .friend-row').forEach((row, i) => {
            row.__mark = i;
        }));

        // The order turned round, P0 online, P1 with a nick colour, P2 gone, P30 new.
        const next = [player(130, 'P30', { online: false }), ...many.slice(3).reverse(),
            { ...many[1], nick_color: '#ff0000' }, { ...many[0], online: true, status_text: 'No launcher' }];
        await friends('renderFriendsState', state(next));
        const rows = await marked();
        assert.deepEqual(rows.map(([name]) => name), next.map((f) => f.username));
        assert.deepEqual(rows.map(([, mark]) => mark),
            [null, ...Array.from({ length: 27 }, (_, i) => 29 - i), null, 0]);
        assert.equal(rows.at(-1)[2], 'No launcher');
        await page.waitForFunction(() => document.querySelectorAll('#friendsList .friend-avatar.is-ready').length === 30);
        // Only the new friend's skin is fetched: the moved rows' heads find theirs cached.
        assert.equal(await count('auth_get_skin_data_url_by_uuid'), skins + 31);
        await friends('clearFriendsUI');
    });

    test('search: nothing under three characters, the newest answer only, keys over the hits', async () => {
        const type = (value) => page.evaluate((v) => {
            const input = document.getElementById('friendsAddInput');
            input.value = v;
            input.dispatchEvent(new Event('input'));
        }, value);
        const key = (name) => page.evaluate((k) => document.getElementById('friendsAddInput')
            .dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })), name);
        const hits = { results: [
            { id: 4, uuid: 'u4', username: 'Rafa', online: true, relation: 'none', frame: null, nameplate: null },
            { id: 5, uuid: 'u5', username: 'Rafael', online: false, relation: 'friend', frame: null, nameplate: null },
        ] };
        const searches = await count('friends_search');
        await type('ab');
        await new Promise((resolve) => setTimeout(resolve, 100));
        assert.equal(await count('friends_search'), searches);
        await session.setAnswer('friends_search', { ok: hits });
        await type('raf');
        await until(async () => (await page.locator('#friendsSearchDropdown .friends-search-item').count()) === 2, 'two hits', 5000);
        assert.deepEqual((await session.calls('friends_search')).slice(searches).map((c) => c.args), [{ query: 'raf' }]);
        assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.friends-search-item-meta')).map((n) => n.textContent)),
            ['Online', 'Amigo']);
        await key('ArrowDown');
        await key('ArrowDown');  // past the last: back to the first
        await key('ArrowUp');
        assert.equal(await page.evaluate(() => document.querySelector('.friends-search-item.active .friends-search-item-name').textContent), 'Rafael');
        await session.setAnswer('player_like_status', { ok: { like_count: 0, liked_by_me: false, can_like: true } });
        await key('Enter');
        await page.waitForFunction(() => !document.getElementById('playerProfileModal').classList.contains('hidden'));
        assert.equal(await page.textContent('#ppModalName'), 'Rafael');
        assert.equal(await page.evaluate(() => document.getElementById('friendsSearchDropdown').classList.contains('hidden')), true);
        await page.evaluate(() => window.VTX.module('friends').closePlayerProfileModal());
    });
});
