/* store: the add-funds dialog: packages, the payer's document, the PIX charge and its follow-up. */

const FUNDS_POLL_MS = 2500;
// A charge is followed at most this long; the service's real-time notice still reports a later payment.
const FUNDS_POLL_LIMIT_MS = 30 * 60 * 1000;
const FUNDS_PAID_CLOSE_MS = 900;
const FUNDS_SIMULATED_CLOSE_MS = 700;
const LEGACY_DOCUMENT_KEY = 'vtx_cpf_cnpj';
const DOCUMENT_RULE_TEXT = 'Informe um CPF (11 dígitos) ou CNPJ (14 dígitos) válido.';
const STOP_STATUSES = {
    refunded: { line: 'Estornado', text: 'Pagamento estornado; o Cash correspondente foi removido.' },
    partially_refunded: { line: 'Estorno parcial', text: 'Pagamento parcialmente estornado; o saldo foi ajustado.' },
    expired: { line: 'Pagamento encerrado', text: 'Este pagamento PIX não está mais ativo. Gere uma nova cobrança.' },
};
STOP_STATUSES.canceled = STOP_STATUSES.expired;
STOP_STATUSES.creation_failed = STOP_STATUSES.expired;

window.selectedPackageId = null;
window._fundsPollTimer = null;
window._fundsActiveOrderId = null;

// Each opening of the dialog and each charge shown counts up; an answer of an older one changes nothing.
let fundsOpening = 0;
let fundsShownCharge = 0;
let fundsCheckoutRunning = false;
let fundsPollDeadline = 0;

function forgetLegacyDocument() {
    try {
        window.localStorage.removeItem(LEGACY_DOCUMENT_KEY);
    } catch (_) {
        // Storage off: nothing was kept.
    }
}
forgetLegacyDocument();

// "R$ 1500,00": whole reais with two decimals and a decimal comma, without float arithmetic.
function formatFundsBRL(amount) {
    const n = Number(amount);
    if (!Number.isFinite(n))
        return 'R$ 0,00';
    if (Number.isInteger(n))
        return `R$ ${n},00`;
    return `R$ ${n.toFixed(2).replace('.', ',')}`;
}

function fundsDialog() {
    return el('addFundsModal');
}

function fundsDialogOpen() {
    const dialog = fundsDialog();
    return Boolean(dialog) && !dialog.classList.contains('hidden');
}

function setFundsMessage(text, kind) {
    const box = el('addFundsError');
    if (!box)
        return;
    box.textContent = text || '';
    box.classList.remove('is-pending', 'is-error', 'is-success', 'is-visible');
    if (text)
        box.classList.add(`is-${kind || 'error'}`, 'is-visible');
}

function setFundsRateSubtitle() {
    const subtitle = el('fundsModalSubtitle');
    if (subtitle)
        subtitle.textContent = `${currentCashPerReal()} Cash = R$ 1 · quanto maior o pacote, maior o bônus.`;
}

function showFundsStep(step) {
    for (const [name, id] of [['packages', 'fundsPackagesStep'], ['verify', 'fundsVerifyStep'], ['pix', 'fundsPixStep']])
        el(id)?.classList.toggle('hidden', name !== step);
    const title = el('fundsModalTitle');
    const primary = el('btnDepositPackage');
    const secondary = el('btnFundsSecondary');
    if (step === 'packages') {
        title.textContent = 'Pacotes de Cash';
        setFundsRateSubtitle();
        const pkg = selectedPackage();
        primary.classList.remove('hidden');
        primary.disabled = !pkg;
        primary.textContent = pkg ? `Pagar com PIX ${formatFundsBRL(pkg.price)}` : 'Comprar';
        primary.onclick = () => submitSelectedPackage();
        secondary.textContent = 'Cancelar';
        secondary.onclick = () => closeAddFundsModal();
    } else if (step === 'verify') {
        title.textContent = 'Verificação';
        el('fundsModalSubtitle').textContent = '';
        primary.classList.remove('hidden');
        primary.disabled = fundsCheckoutRunning;
        primary.textContent = fundsCheckoutRunning ? 'Gerando PIX…' : 'Gerar PIX';
        primary.onclick = () => confirmFundsIdentity();
        secondary.textContent = 'Voltar';
        secondary.onclick = () => showFundsPackagesStep();
    } else {
        title.textContent = 'Pagamento PIX';
        el('fundsModalSubtitle').textContent = '';
        primary.classList.add('hidden');
        secondary.textContent = 'Fechar';
        secondary.onclick = () => closeAddFundsModal();
    }
}

function selectedPackage() {
    return window.cashPackages.find((pkg) => pkg.id === window.selectedPackageId) || null;
}

function renderCashPackages() {
    const grid = el('cashPackagesGrid');
    if (!grid)
        return;
    grid.innerHTML = window.cashPackages.map((pkg) => {
        const bonus = finiteNumber(pkg.bonus, 0);
        const base = finiteNumber(pkg.base, 0);
        const percent = bonus > 0 && base > 0 ? Math.floor((bonus / base) * 100 + 0.5) : 0;
        let badge = '';
        if (pkg.tag === 'best')
            badge = `<span class="funds-pkg-badge tier-best">Melhor valor · +${percent}%</span>`;
        else if (pkg.tag === 'popular')
            badge = `<span class="funds-pkg-badge tag-popular">Popular · +${percent}%</span>`;
        else if (bonus > 0)
            badge = `<span class="funds-pkg-badge">+${escapeHtml(cashText(bonus))} bônus</span>`;
        const selected = pkg.id === window.selectedPackageId;
        return `<button type="button" class="funds-pkg${selected ? ' is-selected' : ''}` +
            `${pkg.tag ? ` has-${escapeHtml(String(pkg.tag).replace(/[^a-z0-9_-]/gi, ''))}` : ''}" role="option" ` +
            `aria-selected="${selected}" data-tier="${escapeHtml(pkg.tier || 1)}" data-package-id="${escapeHtml(pkg.id)}">` +
            `${badge}${cashPkgIcon(pkg)}<span class="funds-pkg-cash">Cash x${escapeHtml(cashText(base))}</span>` +
            (bonus > 0 ? `<span class="funds-pkg-bonus">+${escapeHtml(cashText(bonus))} <span>Bônus</span></span>` : '') +
            `<span class="funds-pkg-price">${escapeHtml(formatFundsBRL(pkg.price))}</span></button>`;
    }).join('');
    if (!grid.dataset.bound) {
        grid.dataset.bound = '1';
        grid.addEventListener('click', (event) => {
            const tile = event.target.closest('.funds-pkg');
            if (tile)
                selectCashPackage(Number(tile.getAttribute('data-package-id')));
        });
    }
    if (!el('fundsPackagesStep')?.classList.contains('hidden'))
        showFundsStep('packages');
}

function selectCashPackage(packageId) {
    window.selectedPackageId = packageId;
    setFundsMessage('');
    renderCashPackages();
}

function submitSelectedPackage() {
    if (!selectedPackage()) {
        setFundsMessage('Selecione um pacote.', 'error');
        return;
    }
    showFundsVerifyStep();
}

function showFundsPackagesStep() {
    stopFundsPolling();
    fundsShownCharge++;
    showFundsStep('packages');
}

function showFundsVerifyStep() {
    const pkg = selectedPackage();
    if (!pkg) {
        setFundsMessage('Selecione um pacote.', 'error');
        return;
    }
    setFundsMessage('');
    const bonus = finiteNumber(pkg.bonus, 0);
    el('fundsVerifySummary').innerHTML = '<span class="funds-verify-plus" aria-hidden="true">+</span>' +
        `<span>Cash x${escapeHtml(cashText(pkg.base))}</span>` +
        (bonus > 0 ? `<span>+${escapeHtml(cashText(bonus))} bônus</span>` : '') +
        `<strong>${escapeHtml(formatFundsBRL(pkg.price))}</strong>`;
    showFundsStep('verify');
    prefillFundsCpf().finally(() => el('fundsCpfInput')?.focus());
}

function normalizeCpfCnpjInput(text) {
    return String(text ?? '').replace(/[^0-9]/g, '');
}

async function prefillFundsCpf() {
    const input = el('fundsCpfInput');
    if (!input)
        return;
    input.value = '';
    delete input.dataset.savedDocument;
    forgetLegacyDocument();
    try {
        const session = await invoke('auth_get_session');
        const player = session && session.player;
        if (player && player.cpf_cnpj_saved === true) {
            input.dataset.savedDocument = '1';
            input.placeholder = player.cpf_cnpj_last4
                ? `Documento salvo ••••${player.cpf_cnpj_last4} — deixe em branco para usar`
                : 'Documento salvo — deixe em branco para usar';
        } else {
            input.placeholder = 'CPF ou CNPJ';
        }
    } catch (_) {
        // The placeholder stays as it was.
    }
}

// A document typed must be a whole CPF or CNPJ, also over a saved one: stray digits never replace it.
function documentDigitsOrNull(input) {
    const digits = normalizeCpfCnpjInput(input.value);
    if (digits.length === 11 || digits.length === 14)
        return { digits };
    if (digits.length === 0 && input.dataset.savedDocument === '1')
        return { digits: null };
    return null;
}

async function confirmFundsIdentity() {
    const pkg = selectedPackage();
    if (!pkg) {
        setFundsMessage('Selecione um pacote.', 'error');
        showFundsPackagesStep();
        return;
    }
    if (fundsCheckoutRunning)
        return;
    const input = el('fundsCpfInput');
    const document_ = documentDigitsOrNull(input);
    if (!document_) {
        setFundsMessage(DOCUMENT_RULE_TEXT, 'error');
        input.focus();
        return;
    }
    fundsCheckoutRunning = true;
    const opening = fundsOpening;
    const primary = el('btnDepositPackage');
    primary.disabled = true;
    primary.textContent = 'Gerando PIX…';
    setFundsMessage('Validando identidade e gerando PIX…', 'pending');
    const requestId = getOrCreateStoreCheckoutRequestId(pkg.id);
    try {
        const answer = await invoke('store_checkout',
            { packageId: Number(pkg.id), requestId, cpfCnpj: document_.digits });
        input.value = '';
        // Closed or reopened meanwhile: the charge is resumed from the pending list next time.
        if (opening !== fundsOpening || !fundsDialogOpen())
            return;
        if (!answer || answer.ok !== true || !answer.order_id) {
            setFundsMessage(answer?.detail || answer?.message || 'Falha ao criar cobrança.', 'error');
            return;
        }
        clearStoreCheckoutRequestId(pkg.id);
        setFundsMessage('');
        showFundsPixStep(answer);
    } catch (error) {
        if (opening === fundsOpening && fundsDialogOpen())
            setFundsMessage(errorText(error) || 'Erro de conexão com a loja.', 'error');
    } finally {
        fundsCheckoutRunning = false;
        if (!el('fundsVerifyStep')?.classList.contains('hidden')) {
            primary.disabled = false;
            primary.textContent = 'Gerar PIX';
        }
    }
}

// The charge as the order states it: its own price and cash, never the local package list's.
function showFundsPixStep(order) {
    showFundsStep('pix');
    fundsShownCharge++;
    el('fundsPixAmount').textContent =
        `${formatFundsBRL(order.price_brl)} · +${cashText(finiteNumber(order.cash_total, 0))} Cash`;
    const image = el('fundsPixQr');
    const empty = el('fundsPixQrEmpty');
    const payload = typeof order.pix_payload === 'string' ? order.pix_payload : '';
    let drawn = false;
    if (payload) {
        try {
            window.vtxDrawQrCode(image, payload, 220);
            drawn = true;
        } catch (error) {
            console.warn('PIX QR:', error);
        }
    } else if (order.pix_qr_base64) {
        image.src = `data:image/png;base64,${order.pix_qr_base64}`;
        drawn = true;
    }
    image.classList.toggle('hidden', !drawn);
    empty.classList.toggle('hidden', drawn);
    el('fundsPixPayload').value = payload;
    el('fundsPixStatus').textContent = order.mock
        ? 'Modo teste (DEBUG): use “Simular pagamento”.' : 'Aguardando pagamento PIX…';
    el('btnSimulatePixPay').classList.toggle('hidden', !order.mock);
    window._fundsActiveOrderId = String(order.order_id ?? '');
    startFundsPolling(window._fundsActiveOrderId);
}

function stopFundsPolling() {
    if (window._fundsPollTimer !== null)
        clearTimeout(window._fundsPollTimer);
    window._fundsPollTimer = null;
}

// Closes the dialog once a payment went through, unless it was closed or reopened since.
function closeFundsAfterPayment(delayMs) {
    const opening = fundsOpening;
    setTimeout(() => {
        if (opening === fundsOpening && fundsDialogOpen())
            closeAddFundsModal();
    }, window.vtxPeriod ? window.vtxPeriod(delayMs) : delayMs);
}

function applyOrderStatus(answer) {
    const status = String(answer?.status ?? '');
    if (status === 'paid') {
        stopFundsPolling();
        if (answer.cash !== null && answer.cash !== undefined)
            updateCashDisplays(answer.cash);
        refreshTopDonators();
        setFundsMessage('Pagamento confirmado! Cash creditado.', 'success');
        el('fundsPixStatus').textContent = 'Pago!';
        closeFundsAfterPayment(FUNDS_PAID_CLOSE_MS);
        return;
    }
    const stop = STOP_STATUSES[status];
    if (stop) {
        stopFundsPolling();
        if (status.includes('refunded') && answer.cash !== null && answer.cash !== undefined)
            updateCashDisplays(answer.cash);
        el('fundsPixStatus').textContent = stop.line;
        setFundsMessage(stop.text, 'error');
        return;
    }
    if (answer?.pix_payload && !el('fundsPixPayload').value)
        showFundsPixStep(answer);
}

// One status call at a time, only while the dialog shows this charge, and for a bounded time.
function startFundsPolling(orderId) {
    stopFundsPolling();
    const charge = fundsShownCharge;
    fundsPollDeadline = Date.now() + window.vtxPeriod(FUNDS_POLL_LIMIT_MS);
    const showing = () => charge === fundsShownCharge && fundsDialogOpen() && window._fundsActiveOrderId === orderId;
    const tick = async () => {
        window._fundsPollTimer = null;
        if (!showing() || Date.now() > fundsPollDeadline)
            return;
        try {
            const answer = await invoke('store_order_status', { orderId });
            if (showing())
                applyOrderStatus(answer);
        } catch (error) {
            console.warn('store_order_status:', error);
        }
        if (showing() && window._fundsPollTimer === null && !stoppedStatus())
            window._fundsPollTimer = setTimeout(tick, window.vtxPeriod(FUNDS_POLL_MS));
    };
    window._fundsPollTimer = setTimeout(tick, window.vtxPeriod(FUNDS_POLL_MS));
}

function stoppedStatus() {
    const line = el('fundsPixStatus')?.textContent || '';
    return line === 'Pago!' || Object.values(STOP_STATUSES).some((s) => s.line === line);
}

async function copyFundsPixPayload() {
    const field = el('fundsPixPayload');
    if (!field || !field.value)
        return;
    try {
        await navigator.clipboard.writeText(field.value);
        setFundsMessage('Código PIX copiado.', 'success');
    } catch (_) {
        field.select();
        setFundsMessage('Selecione e copie o código PIX manualmente.', 'pending');
    }
}

async function simulateFundsPixPay() {
    const orderId = window._fundsActiveOrderId;
    if (!orderId)
        return;
    const charge = fundsShownCharge;
    setFundsMessage('Confirmando simulação…', 'pending');
    try {
        const answer = await invoke('store_simulate_pay', { orderId });
        if (charge !== fundsShownCharge || !fundsDialogOpen())
            return;
        if (answer?.status === 'paid') {
            stopFundsPolling();
            if (answer.cash !== null && answer.cash !== undefined)
                updateCashDisplays(answer.cash);
            refreshTopDonators();
            setFundsMessage('Simulação OK — Cash creditado.', 'success');
            el('fundsPixStatus').textContent = 'Pago!';
            closeFundsAfterPayment(FUNDS_SIMULATED_CLOSE_MS);
        } else {
            setFundsMessage(answer?.detail || answer?.message || 'Falha na simulação.', 'error');
        }
    } catch (error) {
        if (charge === fundsShownCharge)
            setFundsMessage(errorText(error) || 'Erro na simulação.', 'error');
    }
}

function closeAddFundsModal() {
    stopFundsPolling();
    fundsOpening++;
    fundsShownCharge++;
    const dialog = fundsDialog();
    dialog?.classList.add('hidden');
    dialog?.setAttribute('aria-hidden', 'true');
    const input = el('fundsCpfInput');
    if (input)
        input.value = '';
    setFundsMessage('');
    showFundsStep('packages');
}

async function promptAddFunds() {
    closeWalletDropdown();
    const dialog = fundsDialog();
    if (!dialog)
        return;
    if (dialog.parentElement !== document.body)
        document.body.appendChild(dialog);
    fundsOpening++;
    const opening = fundsOpening;
    window.selectedPackageId = null;
    setFundsMessage('');
    showFundsStep('packages');
    dialog.classList.remove('hidden');
    dialog.setAttribute('aria-hidden', 'false');
    await loadCashPackages();
    if (opening !== fundsOpening)
        return;
    renderCashPackages();
    try {
        const pending = await invoke('store_pending_orders');
        const order = (Array.isArray(pending?.orders) ? pending.orders : []).find((o) => o && o.status === 'pending');
        if (order && opening === fundsOpening && fundsDialogOpen()) {
            showFundsPixStep(order);
            setFundsMessage('Retomando seu pagamento PIX pendente.', 'pending');
        }
    } catch (_) {
        // A convenience only: the checkout is reconciled by the service.
    }
}

// ── Real-time notices ─────────────────────────────────────────────────────────────────────────────

function sameOrder(a, b) {
    return String(a ?? '') === String(b ?? '');
}

window.addEventListener('vtx:ws:CASH_CREDITED', (event) => {
    const data = event.detail || {};
    if (data.new_cash !== null && data.new_cash !== undefined)
        updateCashDisplays(data.new_cash);
    auth.syncCurrentPlayerState({ reason: 'cash_credited' });
    refreshRankings();
    window.showToast(data.message || `Pagamento confirmado: +${finiteNumber(data.cash_credited, 0)} Cash.`, 'success');
    if (sameOrder(data.order_id, window._fundsActiveOrderId) && fundsDialogOpen() &&
        !el('fundsPixStep').classList.contains('hidden')) {
        stopFundsPolling();
        el('fundsPixStatus').textContent = 'Pago!';
        setFundsMessage('Pagamento confirmado! Cash creditado.', 'success');
    }
});

window.addEventListener('vtx:ws:CASH_ADJUSTED', (event) => {
    const data = event.detail || {};
    if (data.new_cash !== null && data.new_cash !== undefined)
        updateCashDisplays(data.new_cash);
    auth.syncCurrentPlayerState({ reason: 'cash_adjusted' });
    window.showToast(data.message || `Saldo ajustado em ${finiteNumber(data.cash_adjusted, 0)} Cash.`, 'info');
    if (sameOrder(data.order_id, window._fundsActiveOrderId) && fundsDialogOpen() &&
        !el('fundsPixStep').classList.contains('hidden')) {
        stopFundsPolling();
        el('fundsPixStatus').textContent = 'Estornado';
        setFundsMessage('O pagamento PIX foi estornado e o Cash correspondente foi removido.', 'error');
    }
});
