// The chat panel on the launcher's page against the fake central service: two players writing to
// each other, unread badges and read marks, real-time notices, the megaphone, the staff commands,
// groups, the latest selection, the emoji picker, the layouts and hostile texts.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { ANA, openAccountPage, screenshot, signIn, waitForShell } from './support/account.mjs';
import { startFakeCentral } from './support/fake-central.mjs';
import { twoPagePeriods, until as untilWithin } from './support/wait.mjs';

const BRUNO = { email: 'bruno@vantorix.test', password: 'senha-do-bruno', username: 'Bruno' };
const CAIO = { email: 'caio@vantorix.test', password: 'senha-do-caio', username: 'Caio' };
// The page's polls run on a machine that may be busy: conditions get 15 s unless told.
const until = (check, what, timeoutMs = 15000) => untilWithin(check, what, timeoutMs);

// Polls of 1200 ms and unread syncs of 4000 ms become 60 ms and 200 ms.
const TIME_SCALE = 0.05;
const UNREAD_SYNC_MS = 4000 * TIME_SCALE;

// A check that holds once two calls of `cmd` made after it was taken have been answered: two whole
// ticks of the poll that makes them have run, however slowly the machine goes.
async function twoTicksFrom(session, cmd) {
    const from = (await session.calls(cmd)).length;
    return async () => (await session.calls(cmd)).slice(from).filter((c) => c.settled).length >= 2;
}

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
        await central.scenario({ accounts: [BRUNO], friends: { friendships: [[ANA.email, BRUNO.email]] } });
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

        // From the Global tab, the chat button of Bruno's row in the friends panel.
        await ana.page.locator('.friend-chat-btn[title="Chat com Bruno"]').click();
        await until(async () => (await ana.page.textContent('#chatThreadTitle')) === 'Bruno', 'the direct message open');
        assert.equal(await ana.page.getAttribute('.chat-tab[data-chat-tab="private"]', 'aria-selected'), 'true');

        await sendFromComposer(ana.page, 'Oi, Bruno!');
        await until(async () => (await shownBodies(ana.page)).includes('Oi, Bruno!'), 'the message shown');
        // Two polls of the thread later the message is still there once.
        await until(await twoTicksFrom(ana, 'chat_list_messages'), 'two polls of the thread');
        assert.deepEqual((await shownBodies(ana.page)).filter((b) => b === 'Oi, Bruno!'), ['Oi, Bruno!']);
        assert.equal(await ana.page.locator('#chatMessagesList .chat-read-mark.seen').count(), 0);

        // Bruno's panel is closed: the unread sync brings the count to both badges.
        await until(async () => (await bruno.page.textContent('#chatUnreadBadge')) === '1', 'Bruno\'s badge');
        assert.equal(await bruno.page.textContent('#chatDockUnread'), '1');
        assert.equal(await bruno.page.locator('#chatUnreadBadge').isVisible(), true);
        assert.equal(await bruno.page.getAttribute('#chatUnreadBadge', 'aria-label'), '1 mensagens não lidas');

        await openPanel(bruno.page);
        await bruno.page.click('.chat-tab[data-chat-tab="private"]');
        // A press held while the open panel's poll brings the same list twice still opens the row:
        // the poll leaves an unchanged row in place instead of drawing it again under the pointer.
        const listsAnswered = () => bruno.page.evaluate(() => window.__vtxTestHook.calls
            .filter((c) => c.cmd === 'chat_list_conversations' && c.settled).length);
        await bruno.page.locator('.chat-conversation-row').waitFor();
        const shownAt = await listsAnswered();
        await until(async () => (await listsAnswered()) >= shownAt + 2, 'the list drawn by the poll');
        const row = await bruno.page.locator('.chat-conversation-row').boundingBox();
        await bruno.page.mouse.move(row.x + row.width / 2, row.y + row.height / 2);
        await bruno.page.mouse.down();
        const pressedAt = await listsAnswered();
        await until(async () => (await listsAnswered()) >= pressedAt + 2, 'two list polls during the press');
        await bruno.page.mouse.up();
        await until(async () => (await shownBodies(bruno.page)).includes('Oi, Bruno!'), 'Bruno reads the message');
        await until(async () => (await bruno.page.locator('#chatUnreadBadge').isHidden()), 'Bruno\'s badge gone');

        await until(async () => (await ana.page.locator('#chatMessagesList .chat-read-mark.seen').count()) === 1,
            'Ana\'s read mark lit');
        // Away from the friends row, whose hover card would cover the thread.
        await ana.page.mouse.move(640, 790);
        await ana.page.locator('#friendHoverCard').waitFor({ state: 'hidden' });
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
        // A poll answer sent before the message was stored may show the thread without it for a
        // moment; never twice, and once in the end.
        const copies = async () => (await shownBodies(ana.page)).filter((b) => b === 'Chegou pelos dois lados').length;
        const polled = await twoTicksFrom(ana, 'chat_list_messages');
        await until(async () => {
            assert.ok((await copies()) <= 1);
            return polled();
        }, 'two polls of the thread');
        await until(async () => (await copies()) === 1, 'the message once');
    });

    test('the Clã tab comes with an alliance, and a hundred unread read 99+', async () => {
        await central.scenario({ chat: { alliances: { 'Clã Norte': [ANA.email, BRUNO.email] } } });
        await until(async () => ana.page.locator('.chat-tab[data-chat-tab="alliance"]').isVisible(), 'the Clã tab');
        await ana.page.click('.chat-tab[data-chat-tab="alliance"]');
        await until(async () => (await ana.page.textContent('#chatThreadSubtitle')) === '2 membros no clã', 'the alliance channel');

        await chat(ana.page, 'closeChatPanel');
        await central.scenario({ chat: { messages: [{ to: 'alliance:Clã Norte', from: BRUNO.email, body: 'Bom dia', count: 100 }] } });
        await until(async () => (await ana.page.textContent('#chatDockUnread')) === '99+', 'the 99+ badge');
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
        await until(async () => (await shownBodies(ana.page)).length === 0, 'Ana\'s thread emptied');
    });
});

describe('one player\'s chat', () => {
    let central;
    let ana;
    const EVIL = {
        email: 'evil@vantorix.test',
        password: 'senha-do-evil',
        username: '<img src=x onerror="window.__pwned=1">"\'',
    };

    before(async () => {
        central = await startFakeCentral();
        await central.scenario({
            accounts: [BRUNO, CAIO, EVIL],
            friends: { friendships: [[ANA.email, BRUNO.email], [ANA.email, CAIO.email]] },
        });
        ana = await openSignedIn(central, ANA);
        await until(() => ana.page.evaluate(() => (window.VTX.module('friends').cachedFriendsList() || []).length === 2),
            'the friends list');
    });

    after(async () => {
        await ana?.close();
        await central?.stop();
    });

    const setRole = (role) => ana.page.evaluate((r) => {
        window.vtxCurrentPlayer = { ...window.vtxCurrentPlayer, role: r };
    }, role);

    test('the megaphone works on Global only and follows the balance', async () => {
        await central.scenario({ chat: { megaphones: { [ANA.email]: 2 } } });
        await openPanel(ana.page);
        await until(async () => (await ana.page.textContent('#chatMegaphoneCount')) === '2', 'the balance of 2');
        assert.equal(await ana.page.isEnabled('#chatMegaphoneBtn'), true);
        assert.equal(await ana.page.getAttribute('#chatMegaphoneBtn', 'title'), 'Megafone (2) — anúncio no chat global');

        await ana.page.click('#chatMegaphoneBtn');
        assert.equal(await ana.page.getAttribute('#chatMegaphoneBtn', 'aria-pressed'), 'true');
        assert.equal(await ana.page.getAttribute('#chatInput', 'placeholder'), 'Escreva o anúncio do megafone...');
        await central.scenario({ chat: { native_items_in_send: false } });
        const before = (await ana.calls('chat_get_native_items')).length;
        await sendFromComposer(ana.page, 'Evento às 20h');
        await until(async () => (await ana.page.textContent('#chatMegaphoneCount')) === '1', 'one megaphone left');
        await until(async () => (await ana.calls('chat_get_native_items')).length > before, 'the balance read again');
        const block = ana.page.locator('#chatMessagesList .chat-announcement', { hasText: 'Evento às 20h' });
        await block.waitFor();
        assert.equal(await block.locator('.chat-announcement-badge').textContent(), 'MEGAFONE');
        assert.equal(await ana.page.getAttribute('#chatMegaphoneBtn', 'aria-pressed'), 'false');
        await until(() => ana.page.evaluate(() => !document.getElementById('vtxAnnouncementRail')?.classList.contains('hidden')),
            'the announcement rail');

        await ana.page.click('.chat-tab[data-chat-tab="private"]');
        assert.equal(await ana.page.isDisabled('#chatMegaphoneBtn'), true);
        await ana.page.click('.chat-tab[data-chat-tab="global"]');
        await until(() => ana.page.isEnabled('#chatMegaphoneBtn'), 'the megaphone back on Global');

        await central.scenario({ chat: { megaphones: { [ANA.email]: 0 }, native_items_in_send: true } });
        await chat(ana.page, 'refreshChatNativeItems');
        await until(() => ana.page.isDisabled('#chatMegaphoneBtn'), 'the megaphone disabled at 0');
        assert.equal(await ana.page.locator('#chatMegaphoneCount').isHidden(), true);
        // The service refuses a megaphone it did not give, whatever the page sends.
        const refused = await ana.page.evaluate(() => window.bridgeInvoke('chat_send_message',
            { conversationId: 1, body: 'x', useMegaphone: true }).then(() => 'sent', (e) => window.VTX.errorText(e)));
        assert.equal(refused, 'Você não tem megafones.');
    });

    test('staff get the commands; an ordinary player\'s slash and prefix stay ordinary text', async () => {
        await ana.page.focus('#chatInput');
        await ana.page.fill('#chatInput', '/an');
        assert.equal(await ana.page.locator('#chatCommandSuggestions').isHidden(), true);
        await sendFromComposer(ana.page, '📢 Anúncio: só um texto');
        await until(async () => (await shownBodies(ana.page)).includes('📢 Anúncio: só um texto'), 'the typed prefix');
        assert.equal(await ana.page.locator('#chatMessagesList .chat-announcement-staff').count(), 0);
        await sendFromComposer(ana.page, '/limpar');
        await until(async () => (await shownBodies(ana.page)).includes('/limpar'), 'the slash text as a message');

        await central.scenario({ accounts: [{ ...ANA, player: { role: 'admin' } }] });
        await setRole('admin');
        await ana.page.fill('#chatInput', '');
        await ana.page.type('#chatInput', '/an');
        const options = ana.page.locator('#chatCommandSuggestions .chat-command-usage');
        await until(async () => (await options.allTextContents()).join('|') === '/anuncio <mensagem>', 'one suggestion');
        assert.equal(await ana.page.getAttribute('#chatCommandSuggestions', 'aria-label'), 'Comandos do chat');
        await ana.page.press('#chatInput', 'Tab');
        assert.equal(await ana.page.inputValue('#chatInput'), '/anuncio ');
        assert.equal(await ana.page.locator('#chatCommandSuggestions').isHidden(), true);
        await ana.page.type('#chatInput', 'Manutenção às 18h');
        await ana.page.press('#chatInput', 'Enter');
        const staff = ana.page.locator('#chatMessagesList .chat-announcement-staff', { hasText: 'Manutenção às 18h' });
        await staff.waitFor();
        assert.equal(await staff.locator('.chat-announcement-badge').textContent(), 'ANÚNCIO');

        await sendFromComposer(ana.page, '/limpar');
        await until(async () => (await shownBodies(ana.page)).length === 0, 'the channel emptied');
        await until(async () => (await ana.page.textContent('#friendsFeedback')) === 'Mensagens do canal apagadas.', 'the success line');
        assert.match(await ana.page.getAttribute('#friendsFeedback', 'class'), /success/);
        await central.scenario({ accounts: [{ ...ANA, player: { role: 'player' } }] });
        await setRole('player');
    });

    test('groups: creation, the limit, renaming, members, leaving and deletion', async () => {
        const confirmModal = async (expected, answer) => {
            await ana.page.locator('#modal').waitFor({ state: 'visible' });
            assert.equal(await ana.page.textContent('#modalBody'), expected);
            await ana.page.click(answer ? '#modalOk' : '#modalCancel');
        };
        await ana.page.click('.chat-tab[data-chat-tab="private"]');
        await ana.page.click('#chatCreateGroupBtn');
        await ana.page.locator('#chatGroupModal').waitFor({ state: 'visible' });
        assert.equal(await ana.page.textContent('#chatGroupModalHint'), 'Você pode criar até 2 grupos (0/2).');
        await ana.page.focus('#chatGroupNameInput');
        await ana.page.fill('#chatGroupNameInput', 'Turma');
        await ana.page.click('#chatGroupModalCreate');
        assert.equal(await ana.page.textContent('#chatGroupModalError'), 'Selecione pelo menos um amigo.');
        for (const box of await ana.page.locator('#chatGroupFriendsList input[type="checkbox"]').all())
            await box.check();
        await ana.page.click('#chatGroupModalCreate');
        await until(async () => (await ana.page.textContent('#chatThreadTitle')) === 'Turma', 'the group open');
        assert.equal(await ana.page.textContent('#chatThreadSubtitle'), '3 membros');

        await ana.page.click('#chatGroupSettingsBtn');
        await ana.page.locator('#chatGroupSettingsModal').waitFor({ state: 'visible' });
        const names = await ana.page.locator('#chatGroupMembersList .chat-group-member-name').allTextContents();
        assert.deepEqual(names, ['Ana', 'Bruno', 'Caio']);
        assert.equal(await ana.page.locator('#chatGroupMembersList .chat-group-role').first().textContent(), 'Dono');
        await screenshot(ana.page, 'chat-group-settings.png');

        await ana.page.click('#chatGroupRenameBtn');
        await ana.page.fill('#chatGroupRenameInput', 'X');
        await ana.page.press('#chatGroupRenameInput', 'Enter');
        await until(async () => (await ana.page.textContent('#chatGroupSettingsError')) ===
            'Nome do grupo deve ter pelo menos 2 caracteres.', 'the short name refused');
        assert.equal(await ana.page.isVisible('#chatGroupRenameInput'), true);
        await ana.page.press('#chatGroupRenameInput', 'Escape');

        const caioRow = ana.page.locator('.chat-group-member-row', { hasText: 'Caio' });
        await caioRow.locator('.chat-group-transfer').click();
        await confirmModal('Transferir a posse do grupo para Caio?', false);
        await caioRow.locator('.chat-group-remove').click();
        await confirmModal('Remover Caio do grupo?', true);
        await until(async () => (await ana.page.textContent('#chatGroupSettingsCount')) === '2 membros', 'Caio removed');

        await ana.page.click('#chatGroupAddMemberBtn');
        const addable = await ana.page.locator('#chatGroupAddFriendsList .chat-group-friend-name').allTextContents();
        assert.deepEqual(addable, ['Caio']);
        assert.equal(await ana.page.textContent('#chatGroupAddCount'), '1 disponível');
        await ana.page.click('#chatGroupAddCancel');

        await ana.page.click('#chatGroupLeaveBtn');
        assert.equal(await ana.page.textContent('#chatGroupSettingsError'), 'Transfira a posse ou exclua o grupo antes de sair.');
        await ana.page.click('#chatGroupSettingsClose');

        // A second group reaches the limit; the service refuses a third whatever the page does.
        await chat(ana.page, 'openChatGroupModal');
        await ana.page.fill('#chatGroupNameInput', 'Dupla');
        await ana.page.locator('#chatGroupFriendsList input[type="checkbox"]').first().check();
        await ana.page.click('#chatGroupModalCreate');
        await until(async () => (await ana.page.textContent('#chatThreadTitle')) === 'Dupla', 'the second group');
        await until(() => ana.page.isDisabled('#chatCreateGroupBtn'), 'the create button disabled');
        assert.equal(await ana.page.getAttribute('#chatCreateGroupBtn', 'title'), 'Limite de 2 grupos criados atingido');
        assert.equal(await ana.page.textContent('#chatGroupModalHint'),
            'Você já criou 2 grupos. Exclua ou transfira a posse para criar outro.');
        const brunoId = await accountId(central, BRUNO.email);
        const third = await ana.page.evaluate((id) => window.bridgeInvoke('chat_create_group', { name: 'Trio', memberIds: [id] })
            .then(() => 'created', (e) => window.VTX.errorText(e)), brunoId);
        assert.equal(third, 'Você já criou o máximo de 2 grupos.');

        await ana.page.click('#chatGroupSettingsBtn');
        await ana.page.click('#chatGroupDeleteBtn');
        await confirmModal('Excluir o grupo para todos? Esta ação não pode ser desfeita.', true);
        await until(async () => (await ana.page.textContent('#chatThreadTitle')) === 'Conversas', 'the thread closed');
        assert.equal(await ana.page.isHidden('#chatGroupSettingsModal'), true);
    });

    test('the latest selection wins over a slow thread', async () => {
        const bruno = await accountId(central, BRUNO.email);
        await ana.page.evaluate((id) => window.VTX.module('chat').openDmWithPlayer(id), bruno);
        const dm = await conversationId(central, (c) => c.type === 'dm');
        const group = await conversationId(central, (c) => c.type === 'group' && c.name === 'Turma');
        await central.scenario({ faults: { [`/api/chat/conversations/${dm}/messages`]: { delay_ms: 1500 } } });
        await chat(ana.page, 'closeActiveChatThread');
        await ana.page.click(`.chat-conversation-row[data-conversation-id="${dm}"]`);
        await ana.page.click(`.chat-conversation-row[data-conversation-id="${group}"]`);
        // Every load of A, the slow one of the click among them, has come back by now.
        await until(async () => {
            const loads = (await ana.calls('chat_list_messages')).filter((c) => c.args?.conversationId === dm);
            return loads.length > 0 && loads.every((c) => c.settled);
        }, 'the slow thread answered');
        assert.equal(await ana.page.textContent('#chatThreadTitle'), 'Turma');
        await sendFromComposer(ana.page, 'para o grupo');
        await until(async () => (await snapshot(central)).messages.some((m) => m.body === 'para o grupo'), 'the message sent');
        const sent = (await snapshot(central)).messages.find((m) => m.body === 'para o grupo');
        assert.equal(sent.conversation_id, group);
        await central.scenario({ faults: { [`/api/chat/conversations/${dm}/messages`]: null } });
    });

    test('the emoji picker speaks Portuguese from its own data and replaces the selected word', async () => {
        const outside = [];
        const local = [new URL(ana.launcher.url).host, new URL(central.url).host];
        const watch = (request) => {
            const url = new URL(request.url());
            if (/^https?:$/.test(url.protocol) && !local.includes(url.host))
                outside.push(request.url());
        };
        ana.page.on('request', watch);
        if (await ana.page.isHidden('#chatPanel'))
            await openPanel(ana.page);
        await ana.page.focus('#chatInput');
        await ana.page.fill('#chatInput', 'oi mundo');
        await ana.page.evaluate(() => document.getElementById('chatInput').setSelectionRange(3, 8));
        await ana.page.click('#chatEmojiBtn');
        await ana.page.locator('#chatEmojiPicker').waitFor({ state: 'visible' });
        const search = ana.page.locator('#chatEmojiPickerEl input[type="search"]');
        await until(async () => (await search.getAttribute('aria-label').catch(() => null)) === 'Procurar' ||
            (await search.getAttribute('placeholder').catch(() => null)) === 'Procurar', 'the Portuguese search field');
        const first = ana.page.locator('#chatEmojiPickerEl button.emoji[id^="emo-"]').first();
        await first.waitFor();
        const emoji = await first.evaluate((b) => b.textContent.trim());
        await first.click();
        await until(async () => (await ana.page.inputValue('#chatInput')) === `oi ${emoji}`, 'the word replaced');
        ana.page.off('request', watch);
        assert.deepEqual(outside, []);
        await ana.page.click('#chatThreadTitle');
        assert.equal(await ana.page.isHidden('#chatEmojiPicker'), true);
        await ana.page.fill('#chatInput', '');
    });

    test('a narrow window is compact with the back button; a wide one docks beside the home side area', async () => {
        await ana.page.setViewportSize({ width: 1000, height: 600 });
        await until(() => ana.page.evaluate(() => document.getElementById('chatPanel').dataset.layout === 'compact'), 'compact');
        const back = ana.page.locator('#chatBackBtn');
        assert.equal(await back.isVisible(), true);
        assert.equal(await back.getAttribute('title'), 'Voltar às conversas');
        await back.click();
        await until(() => ana.page.isVisible('#chatConversationList'), 'the list again');
        assert.equal(await back.isVisible(), false);

        await ana.page.setViewportSize({ width: 1280, height: 800 });
        await until(() => ana.page.evaluate(() => document.getElementById('chatPanel').classList.contains('is-home-docked')), 'docked');
        const [panel, side] = await ana.page.evaluate(() => [document.getElementById('chatPanel'),
            document.querySelector('.home-side')].map((n) => n.getBoundingClientRect().toJSON()));
        assert.ok(Math.abs(panel.right - side.left) <= 1, `${panel.right} beside ${side.left}`);
        assert.ok(Math.abs(panel.bottom - side.bottom) <= 1);
        assert.ok(panel.width >= 280 && panel.width <= 620);
    });

    test('hostile names, titles, bodies, previews and error texts show literally', async () => {
        const body = '<b>negrito</b><a href="javascript:window.__pwned=2">link</a>" onmouseover="window.__pwned=3';
        const title = '<svg onload="window.__pwned=4"></svg>';
        await central.scenario({
            chat: {
                groups: [{ name: title, owner: ANA.email, members: [EVIL.email] }],
                messages: [{ to: `dm:${ANA.email}`, from: EVIL.email, body }, { to: `group:${title}`, from: EVIL.email, body }],
            },
        });
        await chat(ana.page, 'refreshChatConversations');
        const rows = ana.page.locator('.chat-conversation-row');
        await until(async () => (await rows.allTextContents()).some((t) => t.includes(EVIL.username)), 'the hostile rows');
        const group = await conversationId(central, (c) => c.name === title);
        await ana.page.click(`.chat-conversation-row[data-conversation-id="${group}"]`);
        await until(async () => (await shownBodies(ana.page)).includes(body), 'the hostile body as text');
        assert.equal(await ana.page.textContent('#chatThreadTitle'), title);

        await central.scenario({ faults: { [`/api/chat/conversations/${group}/messages`]: { status: 400, body: { detail: '<img src=y onerror="window.__pwned=5">' } } } });
        await sendFromComposer(ana.page, 'recusada');
        await until(async () => (await ana.page.textContent('#friendsFeedback')) === '<img src=y onerror="window.__pwned=5">', 'the error text');
        assert.equal(await ana.page.inputValue('#chatInput'), 'recusada');
        await central.scenario({ faults: { [`/api/chat/conversations/${group}/messages`]: null } });
        await ana.page.fill('#chatInput', '');
        await screenshot(ana.page, 'chat-hostile.png');

        const found = await ana.page.evaluate(() => ({
            pwned: window.__pwned ?? null,
            injected: document.querySelectorAll('#chatPanel b, #chatPanel a, #chatPanel svg[onload], img[src="x"], img[src="y"], #friendsFeedback *').length,
            handlers: Array.from(document.querySelectorAll('#chatPanel *')).filter((n) => n.hasAttribute('onmouseover') || n.hasAttribute('onerror')).length,
        }));
        assert.deepEqual(found, { pwned: null, injected: 0, handlers: 0 });
    });

    test('after sign-out no chat command runs until the next sign-in', async () => {
        await chat(ana.page, 'closeChatPanel');
        await ana.page.evaluate(() => document.getElementById('btnLogout').click());
        await ana.page.locator('#loginScreen').waitFor({ state: 'visible', timeout: 20000 });
        const count = async () => (await ana.calls()).filter((c) => c.cmd.startsWith('chat_')).length;
        const atSignOut = await count();
        // Two unread sync periods, the longer of the two chat timers: nothing may come.
        await twoPagePeriods(ana.page, UNREAD_SYNC_MS);
        assert.equal(await count(), atSignOut);
        assert.equal(await ana.page.isHidden('#chatPanel'), true);
        assert.equal(await ana.page.isHidden('#chatDock'), true);
    });
});
