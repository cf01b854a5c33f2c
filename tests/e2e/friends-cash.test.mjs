// The cash display functions of the friends bundle: reais and cash amounts as the wallet, the
// store and the player cards print them.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loadClassicScripts } from './support/classic.mjs';
import { fakeDocument } from './support/doubles.mjs';

const load = (globals = {}) => loadClassicScripts(['js/vtx-namespace.js', 'js/friends/05-hover.js'], globals);

describe('cash display', () => {
    const { VTX } = load();
    const friends = VTX.friends;

    test('reais: two decimals with a comma, no grouping; anything else is zero', () => {
        const cases = [[1234.5, 'R$ 1234,50'], ['19.9', 'R$ 19,90'], [0, 'R$ 0,00'], ['abc', 'R$ 0,00'],
            [null, 'R$ 0,00'], [undefined, 'R$ 0,00'], [NaN, 'R$ 0,00'], [-2.5, 'R$ -2,50']];
        for (const [value, expected] of cases)
            assert.equal(friends.formatBRL(value), expected, String(value));
    });

    test('cash: whole, never negative, grouped with points; reais per cash', () => {
        const cases = [[-5, '0'], [1234.9, '1.234'], [999, '999'], [1000000, '1.000.000'], ['x', '0'], ['2500', '2.500']];
        for (const [value, expected] of cases)
            assert.equal(friends.formatCashBalance(value), expected, String(value));
        assert.equal(friends.CASH_PER_REAL, 100);
        assert.equal(friends.cashToBRL(250), 2.5);
        assert.equal(friends.cashToBRL('nada'), 0);
    });

    test('price chip: coin image of the given size (14 by default) beside the balance', () => {
        assert.equal(friends.formatCashPriceHtml(1500),
            '<span class="cash-price-chip"><img class="cash-price-icon" src="assets/cash-coin.png" alt="" ' +
            'width="14" height="14" decoding="async"><span class="cash-price-amount">1.500</span></span>');
        assert.match(friends.formatCashPriceHtml(3, 20), /width="20" height="20"/);
        assert.match(friends.formatCashPriceHtml(3, '"><script>'), /width="14" height="14"/);
    });
});

describe('wallet balance', () => {
    test('an existing amount element is rewritten; the wallet gets its label and title', () => {
        const { elements, document } = fakeDocument({ walletCash: {}, walletCashAmount: {} });
        elements.walletCash.setAttribute = function (name, value) { this[name] = value; };
        const { VTX } = load({ document });
        VTX.friends.renderWalletCash(14000);
        assert.equal(elements.walletCashAmount.textContent, '14.000');
        assert.equal(elements.walletCash['aria-label'], 'Saldo em Cash: 14.000');
        assert.equal(elements.walletCash.title, '14.000 Cash');
    });
});
