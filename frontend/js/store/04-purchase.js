/* store: buying an item, the request ids that make purchases and checkouts idempotent, and the
   insufficient-balance dialog. */

const CHECKOUT_REQUEST_KEY = 'vtx.store.checkout.request.v1:';

window._marketPurchaseInFlight = false;

// A purchase's id is the core's (the profile's pickers buy the same items); a checkout's is kept
// the same way under a key of its own.
const getOrCreateStoreCheckoutRequestId = (packageId) => vtxStoredRequestId(CHECKOUT_REQUEST_KEY, packageId);
const clearStoreCheckoutRequestId = (packageId) => vtxForgetRequestId(CHECKOUT_REQUEST_KEY, packageId);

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
        const requestId = vtxPurchaseRequestId(itemId);
        let answer;
        try {
            answer = await invoke('store_purchase', { itemId: String(itemId), requestId });
        } catch (error) {
            const text = errorText(error);
            if (vtxMentionsInsufficient(text))
                showMarketInsufficientFunds(itemId);
            else
                window.showModal('Erro ao comprar', text);
            return;
        }
        if (answer && answer.ok === true) {
            vtxForgetPurchaseRequestId(itemId);
            updateCashDisplays(answer.cash);
            refreshRankings();
            if (answer.cosmetic_type) {
                players.markCosmeticsOwned(answer.item_id ?? itemId);
                if (await cosmetics.handleCosmeticPurchaseResult(answer))
                    return;
            }
            window.showModal('Compra realizada', answer.message || 'Item comprado com sucesso!');
            chat.refreshChatNativeItems();
            return;
        }
        const text = String(answer?.detail || answer?.message || '');
        if (vtxMentionsInsufficient(text))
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
