/* store: the item detail dialog and the benefit sections of VIP ranks and packages. */

function normalizeBenefitHeader(text) {
    return String(text ?? '')
        .trim()
        .replace(/^#+\s*/, '')
        .replace(/^\[/, '')
        .replace(/\]$/, '')
        .normalize('NFD')
        .replace(/[\u0300-\u036f]/g, '')
        .toLowerCase()
        .replace(/[_-]+/g, ' ')
        .replace(/\s+/g, ' ')
        .trim();
}

// The section a header names: "advantages", "daily", "activation", or null.
function benefitSectionOf(text) {
    const name = normalizeBenefitHeader(text);
    if (['vantagens', 'beneficios', 'perks', 'comandos'].includes(name))
        return 'advantages';
    if (name.includes('kit diario') || name === 'kitdiario' || name === 'diario')
        return 'daily';
    if (name.includes('kit ativacao') || name === 'kitativacao' || name === 'ativacao')
        return 'activation';
    return null;
}

function parseVipPreviewBenefits(text) {
    const sections = { advantages: [], daily: [], activation: [] };
    let current = 'advantages';
    for (const raw of String(text ?? '').split(/\r?\n/)) {
        const line = raw.trim();
        if (!line)
            continue;
        const bracketed = /^\[([^\]]*)\]\s*(?::\s*(.*))?$/.exec(line);
        if (bracketed && benefitSectionOf(bracketed[1])) {
            current = benefitSectionOf(bracketed[1]);
            const rest = String(bracketed[2] ?? '').trim();
            if (rest)
                sections[current].push(rest);
            continue;
        }
        const header = benefitSectionOf(line.replace(/:+$/, ''));
        if (header && line.length <= 48 && !line.startsWith('/')) {
            const colon = line.indexOf(':');
            const head = (colon >= 0 ? line.slice(0, colon) : line).trim();
            if (benefitSectionOf(head) === header) {
                current = header;
                const rest = colon >= 0 ? line.slice(colon + 1).trim() : '';
                if (rest && rest !== head)
                    sections[current].push(rest);
                continue;
            }
        }
        sections[current].push(line);
    }
    return sections;
}

const PREVIEW_ICONS = {
    advantages: '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
        'aria-hidden="true"><path d="M12 3l8 3v6c0 4.5-3.4 8.4-8 9-4.6-.6-8-4.5-8-9V6z"/><path d="M9 12l2 2 4-4"/></svg>',
    daily: '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
        'aria-hidden="true"><rect x="3" y="5" width="18" height="16" rx="2"/><path d="M3 10h18M8 3v4M16 3v4"/></svg>',
    activation: '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
        'aria-hidden="true"><path d="M3 7l9-4 9 4v10l-9 4-9-4z"/><path d="M3 7l9 4 9-4M12 11v10"/></svg>',
};

function previewSectionHead(kind, title) {
    return `<div class="store-vip-preview-section-head">${PREVIEW_ICONS[kind]}<h3>${escapeHtml(title)}</h3></div>`;
}

function kitSectionHtml(item, kind, title) {
    const url = window.storeKitImageUrl ? window.storeKitImageUrl(item.id, kind, true) : '';
    const shot = url
        ? `<figure class="store-vip-kit-shot"><img src="${escapeHtml(url)}" alt="${escapeHtml(`Print do ${title}`)}" ` +
          'loading="lazy" draggable="false" data-vtx-kit-shot="1"></figure>'
        : `<p class="store-vip-kit-empty">${escapeHtml(`Print do ${title} ainda não cadastrado.`)}</p>`;
    return `<section class="store-vip-preview-section store-vip-preview-section--${kind}">` +
        `${previewSectionHead(kind, title)}${shot}</section>`;
}

function previewSectionsHtml(item) {
    const category = String(item.category ?? '').toLowerCase();
    if (category !== 'vip' && category !== 'package')
        return '';
    const sections = parseVipPreviewBenefits(item.benefits);
    const description = String(item.description ?? '').trim();
    if (!sections.advantages.length && !sections.daily.length && !sections.activation.length && description)
        sections.advantages.push(description);
    let html = '';
    if (sections.advantages.length) {
        const chips = sections.advantages.map((line) =>
            `<li class="store-vip-preview-chip${line.startsWith('/') ? ' store-vip-preview-chip--cmd' : ''}">` +
            `${escapeHtml(line)}</li>`).join('');
        html += '<section class="store-vip-preview-section store-vip-preview-section--advantages">' +
            `${previewSectionHead('advantages', 'Vantagens')}<ul class="store-vip-preview-list">${chips}</ul></section>`;
    }
    let kits = '';
    if (item.kit_daily_image === 'img')
        kits += kitSectionHtml(item, 'daily', 'Kit diário');
    if (item.kit_activation_image === 'img')
        kits += kitSectionHtml(item, 'activation', 'Kit de ativação');
    if (kits)
        html += `<div class="store-vip-preview-kits-row">${kits}</div>`;
    return html;
}

// The buy button's rule for the item: label, whether it is enabled and shows the price, and the action.
function previewBuyRule(item) {
    const owned = ownedIds().has(String(item.id));
    if (owned && itemKind(item))
        return { label: 'Abrir no Perfil', price: true, run: () => cosmetics.openCosmeticsPersonalize(item.id) };
    if (owned)
        return { label: 'Já possui', disabled: true };
    if (window.canPurchaseInMarket && !window.canPurchaseInMarket())
        return { label: 'Verificação necessária', disabled: true };
    if (!canAffordStoreItem(item.price))
        return { label: 'Saldo insuficiente', price: true, insufficient: true,
            run: () => showMarketInsufficientFunds(item.id, item) };
    return { label: 'Comprar agora', price: true, run: () => buyMarketItem(item.id) };
}

function resetSharedModal(modal) {
    const ok = el('modalOk');
    const cancel = el('modalCancel');
    modal.classList.add('hidden');
    modal.setAttribute('aria-hidden', 'true');
    modal.classList.remove('store-vip-preview-modal', 'store-gift-modal');
    el('modalBody').replaceChildren();
    ok.textContent = 'OK';
    ok.disabled = false;
    ok.classList.remove('store-vip-buy-btn--insufficient', 'store-gift-send-btn--insufficient');
    cancel.textContent = 'Cancelar';
}

// Opens the shared dialog for one of this bundle's flows; `onOk` and `onCancel` run after it closed.
function openStoreModal({ title, bodyHtml, okHtml, okDisabled, okClass, cancelText, modalClass, onOk, onCancel }) {
    const modal = el('modal');
    const ok = el('modalOk');
    const cancel = el('modalCancel');
    if (!modal || !ok || !cancel)
        return null;
    if (modal.parentElement !== document.body)
        document.body.appendChild(modal);
    modal.classList.remove('vtx-alert-modal', 'store-vip-preview-modal', 'store-gift-modal');
    if (modalClass)
        modal.classList.add(modalClass);
    el('modalTitle').textContent = title;
    el('modalBody').innerHTML = bodyHtml;
    ok.innerHTML = okHtml;
    ok.disabled = Boolean(okDisabled);
    ok.classList.toggle('store-vip-buy-btn--insufficient', okClass === 'store-vip-buy-btn--insufficient');
    ok.classList.toggle('store-gift-send-btn--insufficient', okClass === 'store-gift-send-btn--insufficient');
    cancel.textContent = cancelText;
    cancel.classList.remove('hidden');
    let controller = null;
    const close = (after) => {
        controller?.abort();
        resetSharedModal(modal);
        if (typeof after === 'function')
            after();
    };
    controller = window.bindLauncherModalActions({
        onOk: () => (onOk === false ? undefined : close(onOk)),
        onCancel: () => close(onCancel),
    });
    modal.classList.remove('hidden');
    modal.setAttribute('aria-hidden', 'false');
    return { close, controller, body: el('modalBody') };
}

function showVipPreviewModal(itemId) {
    const item = findMarketItem(itemId);
    if (!item || !el('modal'))
        return;
    const meta = getMarketItemTypeMeta(item);
    const sections = previewSectionsHtml(item) ||
        '<p class="store-vip-preview-empty">Nenhum detalhe cadastrado para este produto.</p>';
    const description = String(item.description ?? '').trim();
    const rule = previewBuyRule(item);
    const priceHtml = cashPriceHtml(item.price, 16);
    const body = `<div class="store-vip-preview-hero" style="--store-accent:${meta.accent}">` +
        '<div class="store-vip-preview-visual"></div><div class="store-vip-preview-meta">' +
        `<span class="store-vip-preview-type" style="color:${meta.accent}">${escapeHtml(meta.label)}</span>` +
        `${priceHtml}</div></div>` +
        (description ? `<p class="store-vip-preview-desc">${escapeHtml(description)}</p>` : '') +
        `<div class="store-vip-preview-sections">${sections}</div>`;
    const okHtml = rule.disabled ? escapeHtml(rule.label)
        : `<span class="store-vip-buy-label">${escapeHtml(rule.label)}</span>` +
          (rule.insufficient ? priceHtml.replace('cash-price-amount', 'cash-price-amount is-insufficient') : priceHtml);
    const opened = openStoreModal({
        title: String(item.name ?? '') || 'Detalhes do produto',
        bodyHtml: body,
        okHtml,
        okDisabled: rule.disabled,
        okClass: rule.insufficient ? 'store-vip-buy-btn--insufficient' : '',
        cancelText: 'Fechar',
        modalClass: 'store-vip-preview-modal',
        onOk: rule.run,
    });
    if (!opened)
        return;
    mountItemVisual(opened.body.querySelector('.store-vip-preview-visual'), item);
    for (const shot of opened.body.querySelectorAll('img[data-vtx-kit-shot]')) {
        shot.addEventListener('error', () => {
            const missing = document.createElement('p');
            missing.className = 'store-vip-kit-empty';
            missing.textContent = 'Print indisponível.';
            shot.closest('figure').replaceWith(missing);
        }, { once: true });
    }
}
