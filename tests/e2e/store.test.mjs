// The store on the launcher's page, signed in against the fake central service: the market and its
// item dialog, purchases at and below the gold level, the add-funds dialog with its PIX charge, the
// donation rankings, the wallet history and the gift inbox with the send dialog.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';

import jsQR from 'jsqr';

import { ANA, fill, openAccountPage, screenshot, signIn, text, waitForShell } from './support/account.mjs';
import { startFakeCentral } from './support/fake-central.mjs';
import { twoPagePeriods, until } from './support/wait.mjs';

const GOLD = { totp_enabled: true, google_id: 'g-ana' };
const ANA_GOLD = { ...ANA, cash: 2000, player: GOLD };
const BIA = { email: 'bia@vantorix.test', password: 'senha-da-bia', username: 'Bia', player: GOLD };
const CAIO = { email: 'caio@vantorix.test', password: 'senha-do-caio', username: 'Caio', cash: 50000 };
const DANI = { email: 'dani@vantorix.test', password: 'senha-da-dani', username: 'Dani', cash: 50000, player: GOLD };
// The period of the add-funds dialog's status poll, as written.
const FUNDS_POLL_MS = 2500;

let central;

before(async () => {
    central = await startFakeCentral();
    await central.scenario({ accounts: [ANA_GOLD, BIA, CAIO, DANI] });
});

after(async () => {
    await central?.stop();
});

const storeRequests = async (pathName) => (await central.requests()).filter((r) => r.path === pathName);
const modalShown = (page, title) => page.waitForFunction((t) => !document.getElementById('modal').classList
    .contains('hidden') && document.getElementById('modalTitle').textContent === t, title, { timeout: 30000 });
const closeModal = (page) => page.click('#modalCancel');
const cardTitles = (page) => page.$$eval('#marketGrid .store-item-title', (nodes) => nodes.map((n) => n.textContent));

async function openStore(page) {
    await page.evaluate(() => window.switchPage('store'));
    await page.waitForFunction(() => document.querySelectorAll('#marketGrid .store-item-card').length > 0,
        null, { timeout: 10000 });
}

async function openSignedIn(account, options = {}) {
    const session = await openAccountPage(central, { timeScale: 0.01, ...options });
    await signIn(session.page, account);
    await waitForShell(session.page);
    await session.page.waitForFunction(() => window.vtxCurrentPlayer && window.vtxCurrentPlayer.id);
    return session;
}

describe('the market at the gold level', () => {
    let session;
    before(async () => {
        session = await openSignedIn(ANA, {
            answers: {
                friends_list: { ok: { friends: [{ id: 2, username: 'Bia', online: true },
                    { id: 9, username: 'Bianca', online: false }, { id: 10, username: 'Zeca', online: false }] } },
                friends_search: { ok: { results: [{ id: 2, username: 'Bia', online: true, relation: 'friend' },
                    { id: 11, username: 'Biazinha', online: true, relation: 'none' }] } },
            },
        });
    });
    after(async () => {
        await session?.close();
    });

    test('the catalogue, its filters and the search by kind', async () => {
        const { page } = session;
        await openStore(page);
        assert.deepEqual(await cardTitles(page), ['Kit Pedra <b>', 'VIP Ouro']);
        await page.evaluate(() => window.setMarketCategory('vip'));
        assert.deepEqual(await cardTitles(page), ['VIP Ouro']);
        await fill(page, '#marketSearch', 'moldura');
        assert.deepEqual(await cardTitles(page), []);
        await page.evaluate(() => window.setMarketCategory('cosmetic'));
        assert.deepEqual(await cardTitles(page), ['Moldura Aurora']);
        assert.equal(await text(page, '#marketResultsCount'), '1 cosmético');
        await fill(page, '#marketSearch', '');
        await page.evaluate(() => window.setMarketCategory('all'));
        await screenshot(page, 'store-market.png');
    });

    test('a change of category puts the cards drawn before back in order, each pointing at its item', async () => {
        const { page } = session;
        await openStore(page);
        const cards = () => page.$$eval('#marketGrid .store-item-card', (nodes) => nodes.map((n) =>
            [n.querySelector('.store-item-title').textContent, n.__mark ?? null, n.getAttribute('data-market-index')]));
        await page.$$eval('#marketGrid .store-item-card', (nodes) => nodes.forEach((n, i) => {
            n.__mark = i;
        }));
        await page.evaluate(() => window.setMarketCategory('vip'));
        assert.deepEqual(await cards(), [['VIP Ouro', 1, '0']]);
        await page.evaluate(() => window.setMarketCategory('all'));
        assert.deepEqual(await cards(), [['Kit Pedra <b>', 0, '0'], ['VIP Ouro', 1, '1']]);
        await page.click('#marketGrid .store-item-card:nth-child(2) .store-preview-btn');
        await modalShown(page, 'VIP Ouro');
        await closeModal(page);
    });

    test('a VIP rank shows its benefits as chips and the daily kit shot', async () => {
        const { page } = session;
        await page.evaluate(() => window.showVipPreviewModal('vip_ouro'));
        await modalShown(page, 'VIP Ouro');
        const chips = await page.$$eval('.store-vip-preview-chip', (n) => n.map((c) => c.textContent));
        assert.deepEqual(chips, ['- Tag dourada no chat', '- Voar no lobby']);
        await page.waitForFunction(() => {
            const shot = document.querySelector('.store-vip-kit-shot img');
            return shot && shot.complete && shot.naturalWidth > 0;
        });
        assert.equal(await page.locator('.store-vip-preview-section--activation').count(), 0);
        assert.match(await text(page, '#modalOk'), /Saldo insuficiente/);
        await screenshot(page, 'store-item-dialog.png');
        await closeModal(page);
    });

    test('at gold with the balance: one confirmed purchase (double click too), the new balance', async () => {
        const { page } = session;
        await page.evaluate(() => window.showVipPreviewModal('kit_pedra'));
        await modalShown(page, 'Kit Pedra <b>');
        assert.match(await text(page, '#modalOk'), /Comprar agora/);
        await page.dblclick('#modalOk');
        await modalShown(page, 'Confirmar compra');
        await page.dblclick('#modalOk');
        await modalShown(page, 'Compra realizada');
        assert.equal(await text(page, '#modalBody'), 'Compra concluída: Kit Pedra <b>.');
        await page.click('#modalOk');
        assert.equal((await storeRequests('/api/store/purchase')).length, 1);
        assert.equal(await text(page, '#walletCashAmount'), '1.700');
    });

    test('a low balance: the insufficient dialog with the three amounts, and a refusal keeps the id', async () => {
        const { page } = session;
        await page.evaluate(() => { window.buyMarketItem('vip_ouro'); });
        await modalShown(page, 'Saldo insuficiente');
        const rows = await page.$$eval('.store-insufficient-row', (n) => n.map((r) => r.textContent));
        assert.deepEqual(rows, ['Saldo disponível1.700 Cash', 'Preço do item5.000 Cash', 'Valor em falta3.300 Cash']);
        await closeModal(page);

        // The page believes the balance is enough; the service refuses. (The belief is set again
        // at each purchase: a refresh of the player record in between brings the real balance.)
        for (let attempt = 0; attempt < 2; attempt++) {
            await page.evaluate(() => {
                window.vtxCurrentPlayer.cash = 99999;
                window.buyMarketItem('vip_ouro');
            });
            await modalShown(page, 'Confirmar compra');
            await page.click('#modalOk');
            await modalShown(page, 'Saldo insuficiente');
            await closeModal(page);
        }
        const ids = (await storeRequests('/api/store/purchase')).slice(1).map((r) => JSON.parse(r.body).request_id);
        assert.equal(ids.length, 2);
        assert.equal(ids[0], ids[1]);
        await page.evaluate(() => { window.vtxCurrentPlayer.cash = 1700; });
    });

    test('the rankings: podium 2, 1, 3 with the crown on 1, the recent purchases; a fault shows its line', async () => {
        const { page } = session;
        await page.waitForFunction(() => document.querySelectorAll('#marketTopDonators .market-podium-slot').length === 3);
        const order = await page.$$eval('#marketTopDonators .market-podium-slot', (n) =>
            n.map((s) => s.getAttribute('data-podium-rank')));
        assert.deepEqual(order, ['2', '1', '3']);
        assert.equal(await page.locator('.market-podium-slot--1 .market-podium-crown').count(), 1);
        assert.equal(await page.locator('.market-podium-slot--2 .market-podium-crown').count(), 0);
        assert.equal(await text(page, '.market-podium-slot--1 .market-podium-cash'), '1.234.567');
        const rows = await page.$$eval('#marketRecentDonationsList .market-donations-row', (n) =>
            n.map((r) => r.querySelector('.market-donations-product').textContent));
        assert.deepEqual(rows, ['VIP Ouro', 'Moldura Aurora']);
        await central.scenario({ faults: { '/api/store/top-donators': { status: 500, body: '{"detail":"x"}' } } });
        await page.evaluate(() => window.refreshTopDonators());
        assert.equal(await text(page, '#marketTopDonators'), 'Não foi possível carregar.');
        await central.scenario({ faults: { '/api/store/top-donators': null } });
    });

    test('the gift send dialog: local filter under 3 letters, friends only from 3, the balance after', async () => {
        const { page } = session;
        await page.evaluate(() => window.showStoreGiftModal('kit_pedra'));
        await modalShown(page, 'Presentear amigo');
        await fill(page, '#storeGiftFriendSearch', 'Bi');
        await page.waitForFunction(() => !document.getElementById('storeGiftFriendDropdown').classList.contains('hidden'));
        const local = await page.$$eval('.store-gift-friend-name', (n) => n.map((x) => x.textContent));
        assert.deepEqual(local, ['Bia', 'Bianca']);
        assert.equal((await session.calls('friends_search')).length, 0);
        await fill(page, '#storeGiftFriendSearch', 'Bia');
        await until(async () => (await session.calls('friends_search')).length === 1, 'the service search');
        await page.waitForFunction(() => document.querySelectorAll('.store-gift-friend-name').length === 1);
        assert.deepEqual(await page.$$eval('.store-gift-friend-name', (n) => n.map((x) => x.textContent)), ['Bia']);
        await page.click('.store-gift-friend-item');
        await fill(page, '#storeGiftMessageInput', '  Parabéns!  ');
        await page.click('#modalOk');
        await page.waitForFunction(() => document.getElementById('walletCashAmount').textContent === '1.400');
        const [sent] = await storeRequests('/api/store/gift');
        assert.equal(sent.body, '{"item_id":"kit_pedra","message":"Parabéns!","recipient_id":2}');
    });
});

describe('the add-funds dialog', () => {
    let session;
    before(async () => {
        await central.scenario({ store: { packages: [
            { id: 1, price_brl: 10, cash_base: 1000, cash_bonus: 0, cash_total: 1000, tier: 1, tag: null },
            { id: 2, price_brl: 25, cash_base: 2500, cash_bonus: 250, cash_total: 2750, tier: 2,
                tag: '<img src=x onerror=alert(1)>' },
        ] } });
        await central.clearRequests();
        session = await openSignedIn(DANI);
    });
    after(async () => {
        await session?.close();
    });

    const status = (page) => text(page, '#fundsPixStatus');
    const message = (page) => text(page, '#addFundsError');

    async function choosePackage(page, id) {
        await page.evaluate(() => { window.promptAddFunds(); });
        await page.waitForFunction(() => document.querySelectorAll('#cashPackagesGrid .funds-pkg').length === 2);
        await page.click(`#cashPackagesGrid .funds-pkg[data-package-id="${id}"]`);
        await page.click('#btnDepositPackage');
        await page.locator('#fundsVerifyStep').waitFor({ state: 'visible' });
    }

    test('the fake\'s packages with markup escaped; the document rule; the PIX charge and its payment', async () => {
        const { page } = session;
        await choosePackage(page, 2);
        assert.equal(await page.locator('#cashPackagesGrid img[src="x"]').count(), 0);
        await fill(page, '#fundsCpfInput', '1234567890');
        await page.click('#btnDepositPackage');
        assert.equal(await message(page), 'Informe um CPF (11 dígitos) ou CNPJ (14 dígitos) válido.');
        assert.equal((await storeRequests('/api/store/checkout')).length, 0);

        await fill(page, '#fundsCpfInput', '123.456.789-09');
        await page.click('#btnDepositPackage');
        await page.locator('#fundsPixStep').waitFor({ state: 'visible' });
        const [checkout] = await storeRequests('/api/store/checkout');
        assert.equal(JSON.parse(checkout.body).cpf_cnpj, '12345678909');
        assert.equal(await text(page, '#fundsPixAmount'), 'R$ 25,00 · +2.750 Cash');
        assert.equal(await page.locator('#btnSimulatePixPay').isVisible(), false);

        const payload = await page.inputValue('#fundsPixPayload');
        const qr = await page.evaluate(() => {
            const image = document.getElementById('fundsPixQr');
            const canvas = document.createElement('canvas');
            canvas.width = image.naturalWidth;
            canvas.height = image.naturalHeight;
            const ctx = canvas.getContext('2d');
            ctx.drawImage(image, 0, 0);
            return { width: canvas.width, height: canvas.height,
                data: Array.from(ctx.getImageData(0, 0, canvas.width, canvas.height).data) };
        });
        const decoded = jsQR(Uint8ClampedArray.from(qr.data), qr.width, qr.height);
        assert.equal(decoded?.data, payload);
        await screenshot(page, 'store-pix-step.png');

        const orderId = await page.evaluate(() => window._fundsActiveOrderId);
        await central.scenario({ store: { order_status: { [orderId]: 'paid' } } });
        await until(async () => (await status(page)) === 'Pago!', 'the paid status', 10000);
        await page.locator('#addFundsModal').waitFor({ state: 'hidden' });
        await page.waitForFunction(() => document.getElementById('walletCashAmount').textContent === '52.750');

        // The document went to the service only: not to the log, not to the page's storage.
        const stored = await page.evaluate(() => JSON.stringify(Object.entries(window.localStorage)));
        assert.equal(stored.includes('12345678909'), false);
        assert.equal(await page.evaluate(() => window.localStorage.getItem('vtx_cpf_cnpj')), null);
        const log = fs.readFileSync(session.launcher.logFile, 'utf8');
        assert.equal(log.includes('12345678909'), false);
    });

    test('a test order paid by the simulation; no status request once closed; an open charge is resumed', async () => {
        const { page } = session;
        await central.scenario({ store: { mock_orders: true } });
        await choosePackage(page, 1);
        await fill(page, '#fundsCpfInput', '12345678909');
        await page.click('#btnDepositPackage');
        await page.waitForFunction(() => !document.getElementById('btnSimulatePixPay').classList.contains('hidden'));
        assert.equal(await status(page), 'Modo teste (DEBUG): use “Simular pagamento”.');
        await page.click('#btnSimulatePixPay');
        await page.locator('#addFundsModal').waitFor({ state: 'hidden' });
        assert.equal(await text(page, '#walletCashAmount'), '53.750');

        await choosePackage(page, 1);
        await fill(page, '#fundsCpfInput', '12345678909');
        await page.click('#btnDepositPackage');
        await page.locator('#fundsPixStep').waitFor({ state: 'visible' });
        await page.click('.funds-close');
        // Counted where the page asks (a request sent before the close may reach the service after it).
        const polls = (await session.calls('store_order_status')).length;
        // The poll sets its next call from the answer of the last: two of its periods after that
        // answer, timed by the page's own timers (which fire in the order they fall due), a poll left
        // running would have asked again.
        await until(async () => (await session.calls('store_order_status')).every((c) => c.settled), 'the last status');
        await twoPagePeriods(page, await page.evaluate((ms) => window.vtxPeriod(ms), FUNDS_POLL_MS));
        assert.equal((await session.calls('store_order_status')).length, polls);

        await page.evaluate(() => { window.promptAddFunds(); });
        await until(async () => (await message(page)) === 'Retomando seu pagamento PIX pendente.', 'the resumed charge');
        await page.locator('#fundsPixStep').waitFor({ state: 'visible' });
        // The service credits the order, then announces it.
        const pending = await page.evaluate(() => window._fundsActiveOrderId);
        await central.scenario({ store: { order_status: { [pending]: 'paid' } } });
        await central.push('CASH_CREDITED', { new_cash: 54750, cash_credited: 1000, order_id: pending });
        await page.waitForFunction(() => [...document.querySelectorAll('.vtx-toast')]
            .some((t) => t.textContent === 'Pagamento confirmado: +1000 Cash.'));
        await page.waitForFunction(() => document.getElementById('walletCashAmount').textContent === '54.750');
        assert.equal(await status(page), 'Pago!');
        await page.evaluate(() => window.closeAddFundsModal());
    });

    test('the wallet history: the count, the pager and the "Expirados" chip', async () => {
        const { page } = session;
        const entries = Array.from({ length: 31 }, (_, i) => ({ id: `h${i + 1}`, kind: i % 2 ? 'pix' : 'purchase',
            status: i === 30 ? 'expired' : 'paid', title: `Movimento ${i + 1}`, amount_cash: i % 2 ? 1000 : -300,
            amount_brl: i % 2 ? 10 : null, created_at: '2024-05-01 12:00:00' }));
        await central.scenario({ store: { history: { [DANI.email]: entries } } });
        await page.evaluate(() => window.switchPage('wallet-history'));
        await page.waitForFunction(() => document.getElementById('walletHistoryCount').textContent.startsWith('Mostrando'));
        assert.equal(await text(page, '#walletHistoryCount'), 'Mostrando 1–15 de 31 registros');
        await page.click('#walletHistoryNext');
        await page.waitForFunction(() => document.getElementById('walletHistoryPageInfo').textContent === 'Página 2 de 3');
        await page.click('#walletHistoryNext');
        await page.waitForFunction(() => document.getElementById('walletHistoryCount').textContent ===
            'Mostrando 31–31 de 31 registros');
        assert.equal(await page.locator('#walletHistoryNext').isDisabled(), true);
        assert.equal(await page.locator('#walletHistoryPrev').isDisabled(), false);
        assert.equal(await text(page, '.wallet-history-sub'), '01/05/2024, 09:00');
        await screenshot(page, 'store-wallet-history.png');
        await page.click('[data-history-status="denied"]');
        await page.waitForFunction(() => document.getElementById('walletHistoryCount').textContent === '1 registro');
        const last = (await storeRequests('/api/store/history')).at(-1);
        assert.equal(last.query, 'status=denied&kind=all&page=1&page_size=15');
        assert.equal(await page.locator('.wallet-history-status.is-expired').textContent(), 'Expirado');
    });
});

describe('below the gold level and the gift inbox', () => {
    let session;
    before(async () => {
        const gifts = Array.from({ length: 120 }, () => ({ to: CAIO.email, from: BIA.email, item_id: 'kit_pedra' }));
        gifts.push({ to: CAIO.email, from: BIA.email, item_id: 'frame_aurora', message: '  Para <você>  ' });
        await central.scenario({ store: { gifts } });
        session = await openSignedIn(CAIO);
    });
    after(async () => {
        await session?.close();
    });

    test('the gate dialog and no purchase request', async () => {
        const { page } = session;
        await openStore(page);
        const before = (await storeRequests('/api/store/purchase')).length;
        await page.evaluate(() => { window.buyMarketItem('kit_pedra'); });
        await modalShown(page, 'Conta não verificada');
        await page.click('#modalOk');
        assert.equal((await storeRequests('/api/store/purchase')).length, before);
    });

    test('the badge, opening clears it, a claim, a refused claim and a pushed gift', async () => {
        const { page } = session;
        await page.waitForFunction(() => document.getElementById('titlebarGiftsBadge').textContent === '99+');
        await page.click('#titlebarGiftsBtn');
        await page.waitForFunction(() => document.getElementById('titlebarGiftsBadge').classList.contains('hidden'));
        assert.equal(await text(page, '#giftsDropdownStatus'), '121 presentes para coletar');
        assert.equal(await page.locator('.gifts-dropdown-item-message').last().textContent(), '“Para <você>”');
        await screenshot(page, 'store-gift-inbox.png');
        await page.locator('.gifts-dropdown-claim').last().click();
        await page.waitForFunction(() => [...document.querySelectorAll('.vtx-toast')]
            .some((t) => t.textContent === 'Presente coletado: Moldura Aurora!'));
        await page.waitForFunction(() => document.getElementById('giftsDropdownStatus').textContent ===
            '120 presentes para coletar');
        await page.waitForFunction(() => window._giftClaimInFlight === false);
        // The claimed cosmetic's unlock dialog, left with "Continuar no Mercado".
        await page.waitForFunction(() => !document.getElementById('modal').classList.contains('hidden') &&
            document.getElementById('modalTitle').textContent === 'Visual desbloqueado!');
        await page.click('#modalCancel');
        if (!(await page.locator('.gifts-dropdown-claim').first().isVisible()))
            await page.click('#titlebarGiftsBtn');

        await central.scenario({ store: { claim_answer: { ok: false, message: 'Presente expirado.' } } });
        await page.locator('.gifts-dropdown-claim').first().click();
        await page.waitForFunction(() => [...document.querySelectorAll('.vtx-toast--error')]
            .some((t) => t.textContent === 'Presente expirado.'));
        assert.equal(await page.evaluate(() => window.ownedCosmeticIds.has('kit_pedra')), false);
        await central.scenario({ store: { claim_answer: null } });

        await central.push('STORE_GIFT_RECEIVED', { gift: { item: { name: 'Banner Noite' } } });
        await page.waitForFunction(() => [...document.querySelectorAll('.vtx-toast')]
            .some((t) => t.textContent === 'Novo presente na caixa de entrada: Banner Noite'));
    });
});
