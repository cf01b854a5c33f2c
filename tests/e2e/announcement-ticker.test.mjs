// The announcement ticker: reading a payload (in a script context of Node), and on the launcher's
// main page in headless Chromium the rail itself, fed the way the real-time channel and the chat
// feed it: each item scrolls once, repeats are dropped, items play one after the other, and only
// the service makes an announcement official.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { loadClassicScripts } from './support/classic.mjs';
import { openLauncherPage } from './support/session.mjs';

// Values made in the script context have that context's prototypes; compare them as data.
const plain = (value) => (value == null ? value : JSON.parse(JSON.stringify(value)));

describe('announcement payloads', () => {
    const ticker = loadClassicScripts(['js/vtx-namespace.js', 'js/announcement-ticker.js']);

    test('normalising a payload', () => {
        const cases = [
            ['nothing', null, null],
            ['empty text', '   ', null],
            ['a number', 42, null],
            ['announcement text', ' 📢 Anúncio:  Manutenção às 22h ', { text: 'Manutenção às 22h', kind: 'anuncio' }],
            ['plain text is a megaphone', 'Loja aberta', { text: 'Loja aberta', kind: 'megafone' }],
            ['a bare prefix scrolls itself', '📢 Megafone:', { text: '📢 Megafone:', kind: 'megafone' }],
            ['object with a chat message',
                { message: { id: 7, body: '📢 Anúncio: Evento' }, sender: { username: 'Equipe' } },
                { text: 'Evento', kind: 'anuncio', sender_username: 'Equipe', message_id: 7 }],
            ['the payload\'s own fields win',
                { message: { id: 7, body: '📢 Megafone: B' }, message_id: 3, sender_username: 'Ana', sender: { username: 'X' } },
                { text: 'B', kind: 'megafone', sender_username: 'Ana', message_id: 3 }],
            ['kind named by the payload', { body: 'Servidor reinicia', kind: 'evento' },
                { text: 'Servidor reinicia', kind: 'evento', sender_username: '', message_id: null }],
            ['announcement marker inside the body', { text: 'Aviso — Anúncio: fila' },
                { text: 'Aviso — Anúncio: fila', kind: 'anuncio', sender_username: '', message_id: null }],
            ['bare prefix falls back to the text', { body: '📢 Anúncio:', text: 'Reserva' },
                { text: 'Reserva', kind: 'anuncio', sender_username: '', message_id: null }],
            ['no usable text', { body: '', text: '  ', message: {} }, null],
        ];
        for (const [what, payload, expected] of cases)
            assert.deepEqual(plain(ticker.normalizeVtxAnnouncementPayload(payload)), expected, what);
    });

    test('reading the prefix', () => {
        const cases = [
            ['📢 Anúncio: x', { text: 'x', kind: 'anuncio' }],
            ['📢 Megafone:   ', { text: null, kind: 'megafone' }],
            ['Anúncio: x', null],
            ['x 📢 Megafone: y', null],
        ];
        for (const [text, expected] of cases)
            assert.deepEqual(plain(ticker.parseVtxAnnouncementBody(text)), expected, text);
    });
});

describe('announcement rail', () => {
    let watched;
    let page;

    // Records each showing of the rail: what it shows, the scroll it sets up and when it hides, and
    // in `events` the order of what happened to it (shown, scroll set up, the browser's own end of the
    // scroll's transition, hidden). With autoFinish, each scroll is ended at once by a synthetic end
    // event, which `events` does not count.
    function installRailRecorder() {
        const rail = document.getElementById('vtxAnnouncementRail');
        const part = (name) => rail.querySelector(`.vtx-announcement-${name}`);
        const row = part('rail-scroll');
        const recorder = { log: [], autoFinish: true };
        window.__rail = recorder;
        let shown = !rail.classList.contains('hidden');
        row.addEventListener('transitionend', (event) => {
            if (event.isTrusted && event.target === row && event.propertyName === 'transform')
                recorder.log.at(-1)?.events.push('transitionend');
        });
        new MutationObserver(() => {
            const hidden = rail.classList.contains('hidden');
            if (hidden !== shown)
                return;
            shown = !hidden;
            if (!shown) {
                const entry = recorder.log.at(-1);
                entry.events.push('hidden');
                Object.assign(entry, {
                    hiddenAt: performance.now(),
                    ariaHiddenAfter: rail.getAttribute('aria-hidden'),
                    transformAfter: row.style.transform,
                    transitionAfter: row.style.transition,
                });
                return;
            }
            const entry = {
                badge: part('badge-label').textContent,
                text: part('rail-text').textContent,
                sender: part('rail-sender').classList.contains('hidden') ? null : part('rail-sender').textContent,
                separatorShown: !part('rail-sep').classList.contains('hidden'),
                ariaHidden: rail.getAttribute('aria-hidden'),
                shownAt: performance.now(),
                events: ['shown'],
            };
            recorder.log.push(entry);
            const awaitScroll = () => {
                const match = /^transform (\d+)ms linear$/.exec(row.style.transition);
                if (!match)
                    return requestAnimationFrame(awaitScroll);
                entry.events.push('scroll');
                Object.assign(entry, {
                    durationMs: Number(match[1]),
                    transform: row.style.transform,
                    viewportWidth: part('rail-viewport').clientWidth,
                    rowWidth: row.scrollWidth,
                });
                if (recorder.autoFinish) {
                    setTimeout(() => {
                        // A test that switched autoFinish off meanwhile lets its own scroll run.
                        if (recorder.autoFinish && recorder.log.at(-1) === entry)
                            row.dispatchEvent(new TransitionEvent('transitionend', { propertyName: 'transform' }));
                    });
                }
            };
            requestAnimationFrame(awaitScroll);
        }).observe(rail, { attributes: true, attributeFilter: ['class'] });
    }

    const clearLog = () => page.evaluate(() => {
        window.__rail.log = [];
    });
    const waitForHidden = (count, timeout = 10000) =>
        page.waitForFunction((n) => window.__rail.log.filter((e) => e.hiddenAt).length >= n, count, { timeout });
    const shownLog = () => page.evaluate(() => window.__rail.log.map(({ badge, text, sender }) => ({ badge, text, sender })));
    const realtime = (data) =>
        page.evaluate((detail) => window.dispatchEvent(new CustomEvent('vtx:ws:CHAT_ANNOUNCEMENT', { detail })), data);
    const fromChat = (message, sender) =>
        page.evaluate(([m, s]) => window.announcementTickerFromChatMessage(m, s), [message, sender]);
    // Whatever came before a sentinel has been played (or dropped) by the time the sentinel plays.
    const sentinel = async (text) => {
        await realtime({ body: `📢 Megafone: ${text}` });
        await page.waitForFunction((t) => window.__rail.log.some((e) => e.text === t && e.hiddenAt), text);
    };

    before(async () => {
        // The start-up ends on the sign-in screen (nobody is signed in); the rail is shown after that.
        watched = await openLauncherPage({ env: { VTX_CENTRAL_URL: 'http://127.0.0.1:9' }, waitForStartup: true });
        page = watched.page;
        await page.evaluate(() => document.getElementById('shell').classList.remove('hidden'));
        await page.evaluate(installRailRecorder);
    });

    after(async () => {
        await watched?.close();
    });

    test('a real-time announcement scrolls once across the rail and leaves it', async () => {
        await clearLog();
        await page.evaluate(() => {
            window.__rail.autoFinish = false;
            // A narrow rail, so that the short text takes the shortest scroll.
            const viewport = document.querySelector('.vtx-announcement-rail-viewport');
            viewport.style.flex = '0 0 200px';
        });
        await realtime({ message: { id: 101, body: '📢 Anúncio: Manutenção às 22h' }, sender_username: 'Equipe' });
        await waitForHidden(1, 15000);
        const [entry] = await page.evaluate(() => window.__rail.log);
        await page.evaluate(() => {
            window.__rail.autoFinish = true;
            document.querySelector('.vtx-announcement-rail-viewport').style.flex = '';
        });

        assert.equal(entry.badge, 'ANÚNCIO');
        assert.equal(entry.text, 'Manutenção às 22h');
        assert.equal(entry.sender, 'Equipe');
        assert.equal(entry.separatorShown, true);
        assert.equal(entry.ariaHidden, 'false');
        assert.equal(entry.durationMs, 7000);
        assert.equal(entry.transform, `translate(${-(entry.rowWidth + 24)}px, -50%)`);
        // The rail hides when the scroll's own transition ends (the wait above is shorter than the
        // 22 s fallback), and only then.
        assert.deepEqual(entry.events, ['shown', 'scroll', 'transitionend', 'hidden']);
        assert.equal(entry.ariaHiddenAfter, 'true');
        assert.equal(entry.transformAfter, 'translate(0px, -50%)');
        assert.equal(entry.transitionAfter, '');
    });

    test('the scroll runs at 85 px per second, held between 7 and 22 seconds', async () => {
        await clearLog();
        await realtime({ body: `📢 Megafone: Promoção de fim de semana na loja` });
        await realtime({ body: `📢 Megafone: ${'Texto muito longo que atravessa o trilho. '.repeat(20)}` });
        await waitForHidden(2);
        const [medium, long] = await page.evaluate(() => window.__rail.log);
        const distance = medium.viewportWidth + 12 + medium.rowWidth + 24;
        assert.ok(distance / 85 * 1000 > 7000 && distance / 85 * 1000 < 22000, `distance ${distance}`);
        assert.equal(medium.durationMs, Math.round(distance / 85 * 1000));
        assert.ok(long.viewportWidth + long.rowWidth + 36 > 1870);
        assert.equal(long.durationMs, 22000);
        assert.equal(medium.sender, null);
        assert.equal(medium.separatorShown, false);
    });

    test('items play one at a time in arrival order', async () => {
        await clearLog();
        await page.evaluate(() => {
            window.__rail.autoFinish = false;
        });
        for (const text of ['primeiro', 'segundo', 'terceiro'])
            await realtime({ body: `📢 Megafone: ${text}`, sender_username: 'Ana' });
        // While the first scrolls, the others wait. Its scroll was set up two frames after it was
        // shown; two frames more and a second item started meanwhile would be on the rail too.
        await page.waitForFunction(() => window.__rail.log[0]?.durationMs);
        const onRail = await page.evaluate(async () => {
            const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
            await frame();
            await frame();
            return document.querySelector('.vtx-announcement-rail-text').textContent;
        });
        assert.equal(onRail, 'primeiro');
        assert.deepEqual((await shownLog()).map((e) => e.text), ['primeiro']);
        await page.evaluate(() => {
            window.__rail.autoFinish = true;
            document.querySelector('.vtx-announcement-rail-scroll')
                .dispatchEvent(new TransitionEvent('transitionend', { propertyName: 'transform' }));
        });
        await waitForHidden(3);
        const log = await page.evaluate(() => window.__rail.log);
        assert.deepEqual(log.map((e) => e.text), ['primeiro', 'segundo', 'terceiro']);
        for (let i = 1; i < log.length; i++)
            assert.ok(log[i].shownAt >= log[i - 1].hiddenAt, `item ${i} started before the previous one left`);
    });

    test('repeats play once', async () => {
        await clearLog();
        const setLastAcceptedAgo = (ms) => page.evaluate((ago) => {
            window.__vtxAnnouncementLastAt = Date.now() - ago;
        }, ms);

        // The same message from the real-time channel and then from the chat's polling.
        await realtime({ message: { id: 201, body: '📢 Megafone: Sorteio hoje' }, sender_username: 'Bia' });
        await fromChat({ id: 201, body: '📢 Megafone: Sorteio hoje', sender: { username: 'Bia' } }, 'Bia');
        // The same text and kind from another sender: dropped within 2.5 s, played after.
        await fromChat({ id: 202, body: '📢 Megafone: Sorteio hoje', sender_username: 'Caio' });
        await setLastAcceptedAgo(2600);
        await fromChat({ id: 203, body: '📢 Megafone: Sorteio hoje', sender_username: 'Caio' });
        // The very same item again, however late: dropped.
        await setLastAcceptedAgo(60000);
        await fromChat({ id: 203, body: '📢 Megafone: Sorteio hoje', sender_username: 'Caio' });
        // With another item accepted in between, it plays again.
        await realtime('📢 Megafone: Outro assunto');
        await fromChat({ id: 203, body: '📢 Megafone: Sorteio hoje', sender_username: 'Caio' });
        await sentinel('fim das repetições');

        assert.deepEqual(await shownLog(), [
            { badge: 'MEGAFONE', text: 'Sorteio hoje', sender: 'Bia' },
            { badge: 'MEGAFONE', text: 'Sorteio hoje', sender: 'Caio' },
            { badge: 'MEGAFONE', text: 'Outro assunto', sender: null },
            { badge: 'MEGAFONE', text: 'Sorteio hoje', sender: 'Caio' },
            { badge: 'MEGAFONE', text: 'fim das repetições', sender: null },
        ]);
    });

    test('only the service makes an announcement official', async () => {
        await clearLog();
        // A player typing the announcement prefix, as a record or as bare text: not shown.
        await fromChat({ id: 301, body: '📢 Anúncio: Ganhe cash grátis em golpe.example', sender: { username: 'Troll' } });
        await fromChat('📢 Anúncio: Servidor vai fechar', 'Troll');
        // Ordinary chat and an empty megaphone: not shown.
        await fromChat({ id: 302, body: 'bom dia a todos', sender_username: 'Ana' });
        await fromChat({ id: 303, body: '📢 Megafone:   ', sender_username: 'Ana' });
        // Marked by the service: official, with or without the prefix.
        await fromChat({ id: 304, body: '📢 Anúncio: Evento às 20h', is_announcement: true }, 'Staff');
        await fromChat({ id: 305, body: 'Reinício em 5 minutos', message_type: 'announcement', sender: { username: 'Staff' } });
        // A megaphone from the chat, and a real-time item of a kind the rail does not know.
        await fromChat({ id: 306, body: '📢 Megafone: Loja nova', sender: { username: 'Ana' } });
        await realtime({ body: 'Temporada nova', kind: 'evento' });
        await sentinel('fim dos oficiais');

        assert.deepEqual(await shownLog(), [
            { badge: 'ANÚNCIO', text: 'Evento às 20h', sender: 'Staff' },
            { badge: 'ANÚNCIO', text: 'Reinício em 5 minutos', sender: 'Staff' },
            { badge: 'MEGAFONE', text: 'Loja nova', sender: 'Ana' },
            { badge: 'MEGAFONE', text: 'Temporada nova', sender: null },
            { badge: 'MEGAFONE', text: 'fim dos oficiais', sender: null },
        ]);
    });

    test('an item finds no rail part: it ends without showing and the queue goes on', async () => {
        await clearLog();
        await page.evaluate(() => {
            const text = document.querySelector('.vtx-announcement-rail-text');
            const parent = text.parentNode;
            text.remove();
            window.showVtxAnnouncementTicker('📢 Megafone: sem trilho');
            parent.appendChild(text);
        });
        await sentinel('trilho de volta');
        assert.deepEqual((await shownLog()).map((e) => e.text), ['trilho de volta']);
        assert.deepEqual(watched.problems, []);
    });
});
