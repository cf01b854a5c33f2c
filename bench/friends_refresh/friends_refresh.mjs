// One run of the friends-refresh comparison: the launcher's browser host in headless Chromium,
// signed in on the fake central service as a player with 1,000 friends. Once the list and every
// friend's head are drawn, the page refreshes the list (`refreshFriends`: the list asked for
// again and drawn) and the time until the rows and heads are all drawn again is taken. The
// baseline is the same 1,000 rows drawn once, as plain elements built from the same answer, on a
// blank page of the same browser.
//
//   node bench/friends_refresh/friends_refresh.mjs PROGRAM FAKE_CENTRAL [FRIENDS]
//
// Prints: friends_refresh: vantorix X s, static list Y s, ratio R
import { withSignedInPage } from '../support/signed_in_page.mjs';

const [program, fake, count = '1000'] = process.argv.slice(2);
if (!program || !fake) {
    console.error('usage: friends_refresh.mjs PROGRAM FAKE_CENTRAL [FRIENDS]');
    process.exit(2);
}
const friends = Number(count);
const LIMIT_MS = 300000;

const player = { email: 'ana@vantorix.test', password: 'senha-da-ana', username: 'Ana' };
const others = Array.from({ length: friends }, (_, i) => ({
    email: `amigo${i}@vantorix.test`, password: `senha-${i}`, username: `Amigo${i}`,
}));

// Settles when every friend has a row and no head is still loading, the next frame drawn.
function listDrawn(expected) {
    const rows = document.querySelectorAll('#friendsList .friend-row');
    if (rows.length !== expected)
        return false;
    for (const row of rows) {
        if (!row.querySelector('.friend-avatar.is-ready'))
            return false;
    }
    return true;
}

// The page's time, in seconds, from `refreshFriends` until the list is drawn again.
function timeRefresh(expected) {
    return new Promise((resolve, reject) => {
        const start = performance.now();
        window.VTX.module('friends').refreshFriends().then(() => {
            const drawn = () => {
                const rows = document.querySelectorAll('#friendsList .friend-row');
                const ready = rows.length === expected &&
                    Array.from(rows).every((row) => row.querySelector('.friend-avatar.is-ready'));
                if (ready)
                    requestAnimationFrame(() => resolve((performance.now() - start) / 1000));
                else
                    setTimeout(drawn, 5);
            };
            drawn();
        }, reject);
    });
}

// The baseline: the answer's rows built as plain elements, the next frame drawn.
function timeStaticList(answer) {
    return new Promise((resolve) => {
        const start = performance.now();
        const list = document.createElement('div');
        for (const friend of answer.friends) {
            const row = document.createElement('div');
            row.className = 'friend-row';
            const head = document.createElement('div');
            head.className = 'friend-avatar';
            row.appendChild(head);
            const name = document.createElement('div');
            name.textContent = friend.username;
            row.appendChild(name);
            const status = document.createElement('div');
            status.textContent = friend.status_text || (friend.online ? 'Online' : 'Offline');
            row.appendChild(status);
            list.appendChild(row);
        }
        document.body.appendChild(list);
        requestAnimationFrame(() => resolve((performance.now() - start) / 1000));
    });
}

const scenario = {
    accounts: [player, ...others],
    friends: { friendships: others.map((o) => [player.email, o.email]) },
};
await withSignedInPage({ program, fake, scenario, player, limitMs: LIMIT_MS }, async ({ context, page }) => {
    await page.waitForFunction(listDrawn, friends, { polling: 100 });
    const refresh = await page.evaluate(timeRefresh, friends);

    const answer = await page.evaluate(() => window.bridgeInvoke('friends_list'));
    const blank = await context.newPage();
    await blank.goto('about:blank');
    const baseline = await blank.evaluate(timeStaticList, answer);
    console.log(`friends_refresh: vantorix ${refresh.toFixed(3)} s, static list ${baseline.toFixed(3)} s, ` +
        `ratio ${(refresh / baseline).toFixed(2)}`);
});
