/* gifts: the inbox state, the seen gifts and the badge. */
// The bundle runs in its own function scope; 99-exports.js publishes what others may call as
// VTX.module('gifts').name(...).

const { chat, cosmetics, friends, store } = window.VTX.modules({ onFailure: window.VTX.logFailure });
const players = window.VTX.module('player');
const escapeHtml = window.VTX.escapeHtml;
const errorText = window.VTX.errorText;
const invoke = (cmd, args) => window.bridgeInvoke(cmd, args || {});
const el = (id) => document.getElementById(id);

const GIFTS_SEEN_KEY = 'vtx_gifts_seen_ids:';
const GIFTS_SEEN_LIMIT = 200;
const GIFTS_COLLECTED_SHOWN = 5;
const GIFTS_BADGE_MAX = 99;
const GIFTS_FLASH_MS = 1800;

window.giftsInboxState = {
    gifts: [],
    pendingCount: 0,
    unseenCount: 0,
    seenGiftIds: new Set(),
    loading: false,
    dropdownOpen: false,
};
window._giftsRefreshInFlight = null;
window._giftClaimInFlight = false;

const inbox = () => window.giftsInboxState;

function seenStorageKey() {
    const player = window.vtxCurrentPlayer || {};
    const key = player.uuid || (player.id !== null && player.id !== undefined && player.id !== '' ? player.id : 'guest');
    return `${GIFTS_SEEN_KEY}${String(key).trim().toLowerCase()}`;
}

function readSeenIds() {
    try {
        const parsed = JSON.parse(window.sessionStorage.getItem(seenStorageKey()) || '[]');
        return Array.isArray(parsed) ? parsed.map(String) : [];
    } catch (_) {
        return [];
    }
}

function syncGiftsSeenStorage() {
    inbox().seenGiftIds = new Set(readSeenIds());
}

function writeSeenIds(ids) {
    try {
        window.sessionStorage.setItem(seenStorageKey(), JSON.stringify(ids.slice(-GIFTS_SEEN_LIMIT)));
    } catch (_) {
        // The seen ids then live in memory only.
    }
}

function countOf(value) {
    const n = Number(value);
    return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

function updateGiftsUnreadBadge(count) {
    const n = countOf(count);
    inbox().unseenCount = n;
    const badge = el('titlebarGiftsBadge');
    const wrapper = el('titlebarGifts');
    if (badge) {
        badge.textContent = n > 0 ? (n > GIFTS_BADGE_MAX ? '99+' : String(n)) : '';
        badge.classList.toggle('hidden', n === 0);
        badge.setAttribute('aria-hidden', n > 0 ? 'false' : 'true');
    }
    wrapper?.classList.toggle('has-unread', n > 0);
}

function unseenGiftCount() {
    const { gifts, seenGiftIds } = inbox();
    return gifts.filter((g) => g && g.status === 'pending' && g.id && !seenGiftIds.has(String(g.id))).length;
}

function recomputeGiftsUnseen() {
    if (inbox().dropdownOpen)
        return;
    updateGiftsUnreadBadge(unseenGiftCount());
}

function markGiftsInboxSeen() {
    const ids = readSeenIds().filter((id) => !inbox().gifts.some((g) => String(g?.id) === id));
    for (const gift of inbox().gifts) {
        if (gift && gift.id)
            ids.push(String(gift.id));
    }
    writeSeenIds(ids);
    inbox().seenGiftIds = new Set(ids.slice(-GIFTS_SEEN_LIMIT));
    updateGiftsUnreadBadge(0);
}

let statusFlashing = false;

function pendingStatusText(n) {
    if (n === 1)
        return '1 presente para coletar';
    return n > 1 ? `${n} presentes para coletar` : 'Presentes & Notificações';
}

function updateGiftsPendingStatus(count) {
    inbox().pendingCount = countOf(count);
    const line = el('giftsDropdownStatus');
    if (line && !statusFlashing)
        line.textContent = pendingStatusText(inbox().pendingCount);
}

function flashGiftsStatus() {
    const line = el('giftsDropdownStatus');
    if (!line)
        return;
    const remembered = line.textContent;
    statusFlashing = true;
    line.textContent = 'Atualizado agora';
    setTimeout(() => {
        statusFlashing = false;
        updateGiftsPendingStatus(inbox().pendingCount);
        if (!line.textContent || line.textContent === 'Atualizado agora')
            line.textContent = remembered;
    }, window.vtxPeriod ? window.vtxPeriod(GIFTS_FLASH_MS) : GIFTS_FLASH_MS);
}
