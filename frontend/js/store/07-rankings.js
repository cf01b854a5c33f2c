/* store: the donation rankings of the side column: the podium and the recent purchases. */

const RANKING_LIMIT_MS = 12000;
const PODIUM_LABELS = { 1: 'Ouro', 2: 'Prata', 3: 'Bronze' };
const podiumCrownSvg = '<span class="market-podium-crown"><svg class="market-podium-crown-icon" width="18" ' +
    'height="14" viewBox="0 0 24 18" aria-hidden="true"><path d="M2 16h20L20 4l-5 5-3-8-3 8-5-5z" fill="#f5c542"/>' +
    '</svg></span>';

window._topDonatorsRefreshGen = undefined;
window._donationsRefreshGen = undefined;

function podiumRankLabel(rank) {
    return PODIUM_LABELS[rank] || '';
}

// A cosmetic descriptor from the service as the renderers take it, or null.
function donationCosmeticData(value, { banner = false } = {}) {
    if (!value || typeof value !== 'object')
        return null;
    if (value.data)
        return value.data;
    if ('kind' in value || 'url' in value)
        return value;
    if (banner && Array.isArray(value.sky))
        return value;
    return null;
}

const podiumFrameData = (entry) => donationCosmeticData(entry.frame);
const podiumBannerData = (entry) => donationCosmeticData(entry.banner, { banner: true });

function hoverCosmetics(entry) {
    const pick = (name) => entry[name] || null;
    return { frame: pick('frame'), nameplate: pick('nameplate'), banner: pick('banner'), nick_color: pick('nick_color'),
        nick_effect: pick('nick_effect'), nick_font: pick('nick_font'), nick_prism_stops: pick('nick_prism_stops') };
}

function markPlayerElement(node, entry) {
    for (const [key, name] of [['playerNickColor', 'nick_color'], ['playerNickEffect', 'nick_effect'],
        ['playerNickFont', 'nick_font']]) {
        if (entry[name])
            node.dataset[key] = String(entry[name]);
    }
    node._vtxHoverCosmetics = hoverCosmetics(entry);
}

function podiumSlotHtml(rank, entry) {
    const label = escapeHtml(podiumRankLabel(rank));
    const pillar = `<div class="market-podium-pillar"><div class="market-podium-pillar-face"></div>` +
        `<span class="market-podium-rank">${rank}</span></div>`;
    if (!entry) {
        return `<div class="market-podium-slot market-podium-slot--${rank} market-podium-slot--empty">` +
            '<div class="market-podium-card"><div class="market-podium-avatar-wrap"><div class="market-podium-avatar ' +
            'market-podium-avatar--empty"><span class="market-podium-avatar-placeholder">?</span></div></div>' +
            `<div class="market-podium-meta"><span class="market-podium-rank-label">${label}</span>` +
            '<span class="market-podium-name">---</span><span class="market-podium-cash">\u00a0</span></div></div>' +
            `${pillar}</div>`;
    }
    const nick = String(entry.username ?? '');
    const cash = cashText(entry.total_cash);
    const banner = podiumBannerData(entry);
    return `<div class="market-podium-slot market-podium-slot--${rank}" data-podium-rank="${rank}" ` +
        `data-player-uuid="${escapeHtml(entry.uuid ?? '')}" data-player-username="${escapeHtml(nick)}" ` +
        `data-player-id="${escapeHtml(entry.id ?? '')}">` +
        `<div class="market-podium-card${banner ? ' market-podium-card--has-banner' : ''}">` +
        (banner ? '<div class="market-podium-banner"><div class="banner-sky"></div><div class="banner-terrain"></div></div>' : '') +
        '<div class="market-podium-avatar-wrap market-podium-avatar-wrap--profile" role="button" tabindex="0" ' +
        `aria-label="${escapeHtml(`Ver perfil de ${nick}`)}">${rank === 1 ? podiumCrownSvg : ''}` +
        `<div class="market-podium-avatar" data-podium-avatar="${escapeHtml(entry.uuid ?? '')}"></div></div>` +
        `<div class="market-podium-meta"><span class="market-podium-rank-label">${label}</span>` +
        `<span class="market-podium-name" title="${escapeHtml(nick)}">${escapeHtml(nick)}</span>` +
        `<span class="market-podium-cash" title="${escapeHtml(cash)}">${escapeHtml(cash)}</span></div></div>${pillar}</div>`;
}

function decoratePodium(host, byRank) {
    for (const rank of [1, 2, 3]) {
        const entry = byRank.get(rank);
        const slot = host.querySelector(`.market-podium-slot--${rank}`);
        if (!entry || !slot)
            continue;
        const avatar = slot.querySelector('.market-podium-avatar');
        miniAvatarSurfaces.setPlayerAvatarEl(avatar, entry.uuid, entry.username, { variant: 'head' });
        cosmetics.applyFrameCosmetic(avatar, podiumFrameData(entry));
        const banner = slot.querySelector('.market-podium-banner');
        if (banner)
            cosmetics.applyBannerCosmetic(banner, podiumBannerData(entry));
        cosmetics.applyPlayerNickStyle(slot.querySelector('.market-podium-name'), entry);
        markPlayerElement(slot, entry);
    }
}

// Loads one block, drawing only when no newer refresh of it started meanwhile.
async function refreshRankingBlock({ hostId, genKey, command, emptyClass, emptyText, listKey, draw }) {
    const host = el(hostId);
    if (!host)
        return;
    window[genKey] = (window[genKey] || 0) + 1;
    const generation = window[genKey];
    host.innerHTML = `<div class="${emptyClass}">Carregando...</div>`;
    try {
        await window.ensureCentralApiUrl?.();
        const answer = await withTimeLimit(invoke(command), RANKING_LIMIT_MS, `timeout ${command}`);
        if (generation !== window[genKey])
            return;
        const entries = Array.isArray(answer?.[listKey]) ? answer[listKey] : [];
        if (entries.length === 0) {
            host.innerHTML = `<div class="${emptyClass}">${emptyText}</div>`;
            return;
        }
        draw(host, entries);
    } catch (error) {
        if (generation !== window[genKey])
            return;
        console.warn(`${command} failed:`, error);
        host.innerHTML = `<div class="${emptyClass}">Não foi possível carregar.</div>`;
    }
}

function refreshTopDonators() {
    return refreshRankingBlock({
        hostId: 'marketTopDonators', genKey: '_topDonatorsRefreshGen', command: 'store_top_donators',
        emptyClass: 'market-podium-empty', emptyText: 'Nenhuma doação ainda. Seja o primeiro!', listKey: 'donators',
        draw: (host, entries) => {
            const byRank = new Map();
            for (const entry of entries)
                byRank.set(Number(entry.rank), entry);
            host.innerHTML = [2, 1, 3].map((rank) => podiumSlotHtml(rank, byRank.get(rank))).join('');
            decoratePodium(host, byRank);
        },
    });
}

function buildDonationRow(entry, index) {
    const row = document.createElement('div');
    row.className = `market-donations-row market-donations-row--profile${index % 2 === 1 ? ' market-donations-row--alt' : ''}`;
    const nick = String(entry.username ?? '');
    row.dataset.playerUuid = String(entry.uuid ?? '');
    row.dataset.playerUsername = nick;
    if (entry.id !== null && entry.id !== undefined)
        row.dataset.playerId = String(entry.id);
    row.setAttribute('role', 'button');
    row.tabIndex = 0;
    row.setAttribute('aria-label', `Ver perfil de ${nick}`);
    const cash = cashText(entry.cash);
    row.innerHTML = '<div class="market-donations-cell market-donations-nick"><span class="market-donations-avatar-slot">' +
        `</span><span class="market-donations-username" title="${escapeHtml(nick)}">${escapeHtml(nick)}</span></div>` +
        `<div class="market-donations-cell market-donations-product" title="${escapeHtml(entry.product ?? '')}">` +
        `${escapeHtml(entry.product ?? '')}</div>` +
        `<div class="market-donations-cell market-donations-cash" title="${escapeHtml(cash)}">${escapeHtml(cash)}</div>`;
    const avatar = row.querySelector('.market-donations-avatar-slot');
    miniAvatarSurfaces.setPlayerAvatarEl(avatar, entry.uuid, nick, { variant: 'head' });
    const nameplate = entry.nameplate && typeof entry.nameplate === 'object' ? donationCosmeticData(entry.nameplate) : null;
    if (nameplate && nameplate.url) {
        row.classList.add('has-nameplate');
        const plate = document.createElement('div');
        plate.className = 'market-donations-nameplate';
        cosmetics.applyNameplateCosmetic(plate, nameplate);
        row.prepend(plate);
    }
    cosmetics.applyFrameCosmetic(avatar, donationCosmeticData(entry.frame));
    cosmetics.applyPlayerNickStyle(row.querySelector('.market-donations-username'), entry);
    markPlayerElement(row, entry);
    return row;
}

function refreshRecentDonations() {
    return refreshRankingBlock({
        hostId: 'marketRecentDonationsList', genKey: '_donationsRefreshGen', command: 'store_recent_donations',
        emptyClass: 'market-donations-empty', emptyText: 'Nenhuma compra recente.', listKey: 'donations',
        draw: (host, entries) => host.replaceChildren(...entries.map(buildDonationRow)),
    });
}

// ── Opening a player ──────────────────────────────────────────────────────────────────────────────

function storeProfilePayloadFromEl(node) {
    const username = node.dataset.playerUsername || '';
    const uuid = node.dataset.playerUuid || '';
    const id = node.dataset.playerId || '';
    if (!username && !uuid && !id)
        return null;
    const hover = node._vtxHoverCosmetics || {};
    return {
        id: id ? Number(id) : null, uuid, username,
        frame: hover.frame ?? null, nameplate: hover.nameplate ?? null, banner: hover.banner ?? null,
        nick_color: hover.nick_color ?? node.dataset.playerNickColor ?? null,
        nick_effect: hover.nick_effect ?? node.dataset.playerNickEffect ?? null,
        nick_font: hover.nick_font ?? node.dataset.playerNickFont ?? null,
        nick_prism_stops: hover.nick_prism_stops ?? null,
    };
}

function openStorePlayerProfileFromEl(node) {
    const payload = storeProfilePayloadFromEl(node);
    if (!payload)
        return;
    friends.hidePlayerHoverCard(true);
    if (friends.has('openPlayerProfileFromPartial'))
        friends.openPlayerProfileFromPartial(payload);
    else
        console.warn('openPlayerProfileFromPartial indisponível');
}

function bindStorePlayerHover() {
    const targets = [
        [el('marketTopDonators'), '.market-podium-slot:not(.market-podium-slot--empty)', '.market-podium-avatar-wrap--profile'],
        [el('marketRecentDonationsList'), '.market-donations-row', '.market-donations-row'],
    ];
    for (const [host, playerSelector, openSelector] of targets) {
        if (!host || host.dataset.bound === '1')
            continue;
        host.dataset.bound = '1';
        const open = (event) => {
            const trigger = event.target.closest(openSelector);
            const node = trigger && trigger.closest(playerSelector);
            if (node)
                openStorePlayerProfileFromEl(node);
        };
        host.addEventListener('click', open);
        host.addEventListener('keydown', (event) => {
            if (event.key === 'Enter' || event.key === ' ') {
                event.preventDefault();
                open(event);
            }
        });
        host.addEventListener('mouseover', (event) => {
            const node = event.target.closest(playerSelector);
            if (node && !(event.relatedTarget && node.contains(event.relatedTarget)))
                friends.schedulePlayerHoverCard(node, storeProfilePayloadFromEl(node));
        });
        host.addEventListener('mouseout', (event) => {
            const node = event.target.closest(playerSelector);
            if (node && !(event.relatedTarget && node.contains(event.relatedTarget)))
                friends.scheduleHidePlayerHoverCard();
        });
    }
    el('page-store')?.addEventListener('scroll', () => friends.hidePlayerHoverCard(true), { capture: true, passive: true });
}

if (document.readyState === 'loading')
    document.addEventListener('DOMContentLoaded', bindStorePlayerHover, { once: true });
else
    bindStorePlayerHover();
