// The chat panel on the launcher's page against the fake central service: two players writing to
// each other, unread badges and read marks, real-time notices, the megaphone, the staff commands,
// groups, the latest selection, the emoji picker, the layouts and hostile texts.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { ANA, openAccountPage, screenshot, signIn, waitForShell } from './support/account.mjs';
import { startFakeCentral } from './support/fake-central.mjs';
import { until } from './support/wait.mjs';

const BRUNO = { email: 'bruno@vantorix.test', password: 'senha-do-bruno', username: 'Bruno' };
const CAIO = { email: 'caio@vantorix.test', password: 'senha-do-caio', username: 'Caio' };
// Polls of 1200 ms and unread syncs of 4000 ms become 60 ms and 200 ms.
const TIME_SCALE = 0.05;

async function openSignedIn(central, account, { viewport } = {}) {
    const session = await openAccountPage(central, { timeScale: TIME_SCALE });
    if (viewport)
        await session.page.setViewportSize(viewport);
    await signIn(session.page, account);
    await waitForShell(session.page);
    await until(() => session.page.evaluate(() => Boolean(window.vtxCurrentPlayer?.id)), 'the player record', 20000);
    return session;
}

const chat = (page, name, ...args) => page.evaluate(([n, a]) => window.VTX.module('chat')[n](...a), [name, args]);

async function snapshot(central) {
    const response = await fetch(`${central.url}/__fake/chat`);
    return response.json();
}

async function accountId(central, email) {
    return (await snapshot(central)).accounts.find((a) => a.email === email).id;
}

async function conversationId(central, predicate) {
    return (await snapshot(central)).conversations.find(predicate)?.id;
}

// The texts of the messages the thread shows.
const shownBodies = (page) => page.$$eval('#chatMessagesList .chat-message-body, #chatMessagesList .chat-announcement-text',
    (nodes) => nodes.map((n) => n.textContent));

async function sendFromComposer(page, text) {
    await page.focus('#chatInput');
    await page.fill('#chatInput', text);
    await page.press('#chatInput', 'Enter');
}

async function openPanel(page) {
    await page.click('#btnOpenChat');
    await page.locator('#chatPanel').waitFor({ state: 'visible' });
}

describe('chat between two launchers', () => {
    let central;
    let ana;
    let bruno;

    before(async () => {
        central = await startFakeCentral();
        await central.scenario({ accounts: [BRUNO] });
        ana = await openSignedIn(central, ANA);
        bruno = await openSignedIn(central, BRUNO);
    });

    after(async () => {
        await ana?.close();
        await bruno?.close();
        await central?.stop();
    });

    test('a direct message reaches the other player, is counted, read and marked as seen', async () => {
        await openPanel(ana.page);
        await until(async () => (await ana.page.textContent('#chatThreadTitle')) === 'Chat Global', 'the Global tab');
        assert.equal(await ana.page.locator('.chat-tab[data-chat-tab="alliance"]').isHidden(), true);
        await screenshot(ana.page, 'chat-global.png');

        const brunoId = await accountId(central, BRUNO.email);
        await chat(ana.page, 'openDmWithPlayer', brunoId);
        await until(async () => (await ana.page.textContent('#chatThreadTitle')) === 'Bruno', 'the direct message open');
        assert.equal(await ana.page.getAttribute('.chat-tab[data-chat-tab="private"]', 'aria-selected'), 'true');

        await sendFromComposer(ana.page, 'Oi, Bruno!');
        await until(async () => (await shownBodies(ana.page)).includes('Oi, Bruno!'), 'the message shown');
        // Several polls later the message is still there once.
        await ana.page.waitForTimeout(400);
        assert.deepEqual((await shownBodies(ana.page)).filter((b) => b === 'Oi, Bruno!'), ['Oi, Bruno!']);
        assert.equal(await ana.page.locator('#chatMessagesList .chat-read-mark.seen').count(), 0);

        // Bruno's panel is closed: the unread sync brings the count to both badges.
        await until(async () => (await bruno.page.textContent('#chatUnreadBadge')) === '1', 'Bruno\'s badge', 5000);
        assert.equal(await bruno.page.textContent('#chatDockUnread'), '1');
        assert.equal(await bruno.page.locator('#chatUnreadBadge').isVisible(), true);
        assert.equal(await bruno.page.getAttribute('#chatUnreadBadge', 'aria-label'), '1 mensagens não lidas');

        await openPanel(bruno.page);
        await bruno.page.click('.chat-tab[data-chat-tab="private"]');
        await bruno.page.click('.chat-conversation-row');
        await until(async () => (await shownBodies(bruno.page)).includes('Oi, Bruno!'), 'Bruno reads the message');
        await until(async () => (await bruno.page.locator('#chatUnreadBadge').isHidden()), 'Bruno\'s badge gone');

        await until(async () => (await ana.page.locator('#chatMessagesList .chat-read-mark.seen').count()) === 1,
            'Ana\'s read mark lit', 5000);
        await screenshot(ana.page, 'chat-direct-message.png');
    });

    test('a pushed message that the poll also fetches is shown once', async () => {
        const dm = await conversationId(central, (c) => c.type === 'dm');
        const brunoId = await accountId(central, BRUNO.email);
        await central.scenario({ chat: { messages: [{ to: dm, from: BRUNO.email, body: 'Chegou pelos dois lados' }] } });
        const message = (await snapshot(central)).messages.at(-1);
        await central.push('NEW_MESSAGE', {
            conversation_id: dm,
            message: { id: message.id, body: message.body, sender_id: brunoId, sender_username: 'Bruno', mine: false },
        });
        await until(async () => (await shownBodies(ana.page)).includes('Chegou pelos dois lados'), 'the pushed message');
        await ana.page.waitForTimeout(400);
        assert.equal((await shownBodies(ana.page)).filter((b) => b === 'Chegou pelos dois lados').length, 1);
    });

    test('the Clã tab comes with an alliance, and a hundred unread read 99+', async () => {
        await central.scenario({ chat: { alliances: { 'Clã Norte': [ANA.email, BRUNO.email] } } });
        await until(async () => ana.page.locator('.chat-tab[data-chat-tab="alliance"]').isVisible(), 'the Clã tab');
        await ana.page.click('.chat-tab[data-chat-tab="alliance"]');
        await until(async () => (await ana.page.textContent('#chatThreadSubtitle')) === '2 membros no clã', 'the alliance channel');

        await chat(ana.page, 'closeChatPanel');
        await central.scenario({ chat: { messages: [{ to: 'alliance:Clã Norte', from: BRUNO.email, body: 'Bom dia', count: 100 }] } });
        await until(async () => (await ana.page.textContent('#chatDockUnread')) === '99+', 'the 99+ badge', 5000);
        assert.equal(await ana.page.textContent('#chatUnreadBadge'), '99+');
    });

    test('a moderator\'s /limpar empties the other player\'s open channel', async () => {
        await central.scenario({ accounts: [{ ...BRUNO, player: { role: 'admin' } }] });
        await openPanel(ana.page);
        await ana.page.click('.chat-tab[data-chat-tab="global"]');
        await central.scenario({ chat: { messages: [{ to: 'global', from: BRUNO.email, body: 'Antes da limpeza' }] } });
        await until(async () => (await shownBodies(ana.page)).includes('Antes da limpeza'), 'the channel message');

        await bruno.page.evaluate(() => {
            window.vtxCurrentPlayer = { ...window.vtxCurrentPlayer, role: 'admin' };
        });
        await bruno.page.click('.chat-tab[data-chat-tab="global"]');
        await until(async () => (await bruno.page.textContent('#chatThreadTitle')) === 'Chat Global', 'Bruno on Global');
        await sendFromComposer(bruno.page, '/limpar');
        await until(async () => (await shownBodies(bruno.page)).length === 0, 'Bruno\'s thread emptied');
        await until(async () => (await shownBodies(ana.page)).length === 0, 'Ana\'s thread emptied', 5000);
    });
});
