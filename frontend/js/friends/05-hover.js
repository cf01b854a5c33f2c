/* friends: the cash display shared by the wallet, the store and the player cards. */

// One real is worth this much cash.
const CASH_PER_REAL = 100;
const CASH_COIN_IMAGE = 'assets/cash-coin.png';

function finiteOr(value, fallback) {
    const n = typeof value === 'number' ? value : Number(String(value ?? '').trim() || NaN);
    return Number.isFinite(n) ? n : fallback;
}

// "R$ 1234,50": two decimals, a comma as the decimal mark, no digit grouping.
function formatBRL(value) {
    const n = finiteOr(value, null);
    if (n === null)
        return 'R$ 0,00';
    return `R$ ${n.toFixed(2).replace('.', ',')}`;
}

function cashToBRL(cash) {
    return finiteOr(cash, 0) / CASH_PER_REAL;
}

// Whole cash, never below zero, grouped with points ("1.234").
function formatCashBalance(cash) {
    const whole = Math.max(0, Math.floor(finiteOr(cash, 0)));
    return String(whole).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
}

function cashIconSize(size) {
    const n = Math.floor(finiteOr(size, 14));
    return n > 0 ? n : 14;
}

function formatCashPriceHtml(cash, size) {
    const px = cashIconSize(size);
    return `<span class="cash-price-chip"><img class="cash-price-icon" src="${CASH_COIN_IMAGE}" alt="" ` +
        `width="${px}" height="${px}" decoding="async"><span class="cash-price-amount">` +
        `${formatCashBalance(cash)}</span></span>`;
}

function renderWalletCash(cash) {
    const text = formatCashBalance(cash);
    const wallet = document.getElementById('walletCash');
    const amount = document.getElementById('walletCashAmount');
    if (amount) {
        amount.textContent = text;
    } else if (wallet) {
        const icon = document.createElement('img');
        icon.className = 'wallet-cash-icon';
        icon.src = CASH_COIN_IMAGE;
        icon.alt = '';
        icon.width = 14;
        icon.height = 14;
        const span = document.createElement('span');
        span.id = 'walletCashAmount';
        span.className = 'wallet-cash-amount';
        span.textContent = text;
        wallet.replaceChildren(icon, span);
    }
    if (wallet) {
        wallet.setAttribute('aria-label', `Saldo em Cash: ${text}`);
        wallet.title = `${text} Cash`;
    }
}

window.VTX.exportModule('friends', {
    formatBRL,
    CASH_PER_REAL,
    cashToBRL,
    formatCashBalance,
    formatCashPriceHtml,
    renderWalletCash,
});
