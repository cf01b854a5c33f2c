/* store: the wallet menu of the title bar and the wallet history page. */

window.historyStatusFilter = 'all';
window.historyKindFilter = 'all';
window.historyPage = 1;
window.historyPageSize = 15;
window.historyTotalPages = undefined;

const HISTORY_STATUS_LABELS = {
    paid: 'Aprovado',
    completed: 'Aprovado',
    pending: 'Pendente',
    expired: 'Expirado',
    failed: 'Negado',
};

function toggleWalletDropdown(event) {
    event?.stopPropagation();
    gifts.closeGiftsDropdown();
    el('walletDropdown')?.classList.toggle('hidden');
}

function closeWalletDropdown() {
    const menu = el('walletDropdown');
    if (menu && !menu.classList.contains('hidden'))
        menu.classList.add('hidden');
}

document.addEventListener('click', (event) => {
    const wallet = el('titlebarWallet');
    if (wallet && !wallet.contains(event.target))
        closeWalletDropdown();
});

function historyStatusLabel(status) {
    const key = String(status ?? '').toLowerCase();
    if (!key)
        return '—';
    return Object.prototype.hasOwnProperty.call(HISTORY_STATUS_LABELS, key) ? HISTORY_STATUS_LABELS[key] : String(status);
}

function formatHistoryDate(value) {
    if (!value)
        return '—';
    const date = window.parseUtcIso ? window.parseUtcIso(String(value)) : new Date(String(value));
    if (!date || Number.isNaN(date.getTime()))
        return String(value);
    try {
        return new Intl.DateTimeFormat('pt-BR', {
            day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit',
            timeZone: 'America/Sao_Paulo',
        }).format(date);
    } catch (_) {
        return String(value);
    }
}

// A service value made into a class name: lower case, letters, digits, "_" and "-" only.
function classToken(value) {
    return String(value ?? '').toLowerCase().replace(/[^a-z0-9_-]/g, '');
}

function updateHistoryPagination(answer, total) {
    window.historyPage = finiteNumber(answer?.page, 0) || window.historyPage || 1;
    window.historyTotalPages = finiteNumber(answer?.total_pages, 0);
    const pager = el('walletHistoryPagination');
    if (!pager)
        return;
    const pages = window.historyTotalPages;
    const page = window.historyPage;
    if (total === 0 || pages <= 1) {
        pager.classList.add('hidden');
        return;
    }
    pager.classList.remove('hidden');
    el('walletHistoryPrev').disabled = page <= 1;
    el('walletHistoryNext').disabled = page >= pages;
    el('walletHistoryPageInfo').textContent = `Página ${page} de ${pages}`;
}

function historyRowHtml(item) {
    const amount = finiteNumber(item.amount_cash, 0);
    const amountClass = amount > 0 ? ' is-credit' : amount < 0 ? ' is-debit' : '';
    const date = formatHistoryDate(item.paid_at || item.created_at);
    const brl = item.amount_brl !== null && item.amount_brl !== undefined ? ` · ${formatFundsBRL(item.amount_brl)}` : '';
    const shown = `${amount > 0 ? '+' : ''}${amount.toLocaleString('pt-BR')} Cash`;
    return '<article class="wallet-history-row"><div class="wallet-history-row-main">' +
        `<div class="wallet-history-title">${escapeHtml(item.title || 'Movimentação')}</div>` +
        `<div class="wallet-history-sub">${escapeHtml(date + brl)}</div></div>` +
        `<div class="wallet-history-side"><span class="wallet-history-amount${amountClass}">${escapeHtml(shown)}</span>` +
        `<span class="wallet-history-status is-${classToken(item.status)}">${escapeHtml(historyStatusLabel(item.status))}` +
        '</span></div></article>';
}

async function renderWalletHistory() {
    const list = el('walletHistoryList');
    if (!list)
        return;
    const count = el('walletHistoryCount');
    list.innerHTML = '<div class="wallet-history-empty">Carregando…</div>';
    el('walletHistoryPagination')?.classList.add('hidden');
    try {
        const answer = await invoke('store_history', {
            status: window.historyStatusFilter || 'all',
            kind: window.historyKindFilter || 'all',
            page: window.historyPage || 1,
            pageSize: window.historyPageSize || 15,
        });
        const items = Array.isArray(answer?.items) ? answer.items : [];
        const total = finiteNumber(answer?.total, 0);
        if (answer && answer.cash !== null && answer.cash !== undefined)
            updateCashDisplays(answer.cash);
        if (total === 0) {
            count.textContent = '0 registros';
        } else if (total === 1) {
            count.textContent = '1 registro';
        } else {
            const page = finiteNumber(answer.page, 0) || 1;
            const size = finiteNumber(answer.page_size, 0) || items.length || 1;
            const from = (page - 1) * size + 1;
            const to = Math.min(page * size, total);
            count.textContent = `Mostrando ${from}–${to} de ${total} registros`;
        }
        updateHistoryPagination(answer, total);
        list.innerHTML = items.length === 0
            ? '<div class="wallet-history-empty">Nenhuma movimentação neste filtro.</div>'
            : items.map(historyRowHtml).join('');
    } catch (error) {
        list.innerHTML = `<div class="wallet-history-empty">${escapeHtml(`Erro ao carregar histórico: ${errorText(error)}`)}</div>`;
        if (count)
            count.textContent = '0 registros';
        el('walletHistoryPagination')?.classList.add('hidden');
    }
}

function setHistoryStatusFilter(value) {
    window.historyStatusFilter = value || 'all';
    window.historyPage = 1;
    markActive('[data-history-status]', 'data-history-status', window.historyStatusFilter);
    renderWalletHistory();
}

function setHistoryKindFilter(value) {
    window.historyKindFilter = value || 'all';
    window.historyPage = 1;
    markActive('[data-history-kind]', 'data-history-kind', window.historyKindFilter);
    renderWalletHistory();
}

function setHistoryPage(target) {
    const pages = window.historyTotalPages;
    if (!pages)
        return;
    let page = window.historyPage || 1;
    if (target === 'prev')
        page -= 1;
    else if (target === 'next')
        page += 1;
    else if (Number.isFinite(Number(target)))
        page = Number(target);
    page = Math.min(Math.max(page, 1), pages);
    if (page === window.historyPage)
        return;
    window.historyPage = page;
    renderWalletHistory();
}
