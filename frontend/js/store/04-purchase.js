/* store: buying an item, the request ids that make purchases and checkouts idempotent, and the
   insufficient-balance dialog. */

const PURCHASE_REQUEST_KEY = 'vtx.store.purchase.request.v1:';
const CHECKOUT_REQUEST_KEY = 'vtx.store.checkout.request.v1:';

window._marketPurchaseInFlight = false;

function createStorePurchaseRequestId() {
    if (window.crypto && typeof window.crypto.randomUUID === 'function')
        return window.crypto.randomUUID();
    return `purchase-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

function requestPlayerKey() {
    const player = window.vtxCurrentPlayer;
    if (player && player.id !== null && player.id !== undefined && player.id !== '')
        return String(player.id);
    if (player && player.uuid)
        return String(player.uuid);
    return 'anonymous';
}

// The id stored for one target, made and stored when there is none; with storage unavailable a
// fresh id every call.
function storedRequestId(prefix, target) {
    const key = `${prefix}${requestPlayerKey()}:${String(target)}`;
    try {
        const known = window.localStorage.getItem(key);
        if (known)
            return known;
        const made = createStorePurchaseRequestId();
        window.localStorage.setItem(key, made);
        return made;
    } catch (_) {
        return createStorePurchaseRequestId();
    }
}

function forgetRequestId(prefix, target) {
    try {
        window.localStorage.removeItem(`${prefix}${requestPlayerKey()}:${String(target)}`);
    } catch (_) {
        // Nothing stored, nothing to forget.
    }
}

const getOrCreateStorePurchaseRequestId = (itemId) => storedRequestId(PURCHASE_REQUEST_KEY, itemId);
const getOrCreateStoreCheckoutRequestId = (packageId) => storedRequestId(CHECKOUT_REQUEST_KEY, packageId);
const clearStorePurchaseRequestId = (itemId) => forgetRequestId(PURCHASE_REQUEST_KEY, itemId);
const clearStoreCheckoutRequestId = (packageId) => forgetRequestId(CHECKOUT_REQUEST_KEY, packageId);

const mentionsInsufficient = (text) => String(text ?? '').toLowerCase().includes('insuficiente');

// One purchase per intent: the guard is taken before the confirmation, so a second click while
// the dialog is up, or while the call runs, does nothing.
async function buyMarketItem(itemId) {
    if (window._marketPurchaseInFlight)
        return;
    if (window.getMarketPurchaseGate && window.getMarketPurchaseGate()) {
        window.showMarketPurchaseGateModal();
        return;
    }
    const item = findMarketItem(itemId);
    if (item && !canAffordStoreItem(item.price)) {
        showMarketInsufficientFunds(itemId);
        return;
    }
    window._marketPurchaseInFlight = true;
    try {
        const confirmed = await window.showConfirmModal('Confirmar compra', 'Tem certeza que deseja comprar este item?');
        if (!confirmed)
            return;
        const requestId = getOrCreateStorePurchaseRequestId(itemId);
        let answer;
        try {
            answer = await invoke('store_purchase', { itemId: String(itemId), requestId });
        } catch (error) {
            const text = errorText(error);
            if (mentionsInsufficient(text))
                showMarketInsufficientFunds(itemId);
            else
                window.showModal('Erro ao comprar', text);
            return;
        }
        if (answer && answer.ok === true) {
            clearStorePurchaseRequestId(itemId);
            updateCashDisplays(answer.cash);
            refreshRankings();
            if (answer.cosmetic_type) {
                ownedIds().add(String(answer.item_id ?? itemId));
                renderMarketGrid();
                if (await cosmetics.handleCosmeticPurchaseResult(answer))
                    return;
            }
            window.showModal('Compra realizada', answer.message || 'Item comprado com sucesso!');
            chat.refreshChatNativeItems();
            return;
        }
        const text = String(answer?.detail || answer?.message || '');
        if (mentionsInsufficient(text))
            showMarketInsufficientFunds(itemId);
        else
            window.showModal('Erro ao comprar', text || 'Não foi possível concluir a compra.');
    } finally {
        window._marketPurchaseInFlight = false;
    }
}

function cosmeticsCatalogItem(itemId) {
    const catalog = window.cosmeticsState && Array.isArray(window.cosmeticsState.catalog)
        ? window.cosmeticsState.catalog : [];
    return catalog.find((entry) => String(entry?.id) === String(itemId)) || null;
}

function showMarketInsufficientFunds(itemId, itemRecord) {
    const item = itemRecord || findMarketItem(itemId) || cosmeticsCatalogItem(itemId);
    if (!item || !el('modal'))
        return;
    const balance = getPlayerCashBalance();
    const price = finiteNumber(item.price, 0);
    const missing = Math.max(0, price - balance);
    const row = (label, amount, extra) =>
        `<div class="store-insufficient-row${extra ? ` ${extra}` : ''}"><span>${label}</span>` +
        `<strong>${escapeHtml(cashText(amount))} Cash</strong></div>`;
    const body = `<p class="store-insufficient-lead">Não foi possível concluir a compra de ` +
        `<strong>${escapeHtml(String(item.name ?? '') || 'Item')}</strong>.</p>` +
        `<div class="store-insufficient-summary">${row('Saldo disponível', balance)}${row('Preço do item', price)}` +
        `${row('Valor em falta', missing, 'is-missing')}</div>` +
        '<p class="store-insufficient-hint">Recarregue sua carteira com um pacote de Cash para finalizar a compra.</p>';
    openStoreModal({
        title: 'Saldo insuficiente',
        bodyHtml: body,
        okHtml: 'Adicionar Cash',
        cancelText: 'Agora não',
        onOk: () => promptAddFunds(),
    });
}
