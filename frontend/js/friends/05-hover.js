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

// The title bar's balance follows the signed-in player's.
window.VTX.module('player').onPlayerChange((player, change) => {
    if (player && change.touches('cash'))
        renderWalletCash(player.cash);
});

// ── The player hover card ───────────────────────────────────────────────────────────────────────

const HOVER_SHOW_DELAY_MS = 220;
const HOVER_HIDE_DELAY_MS = 100;
const HOVER_GAP = 14;
const HOVER_MARGIN = 10;
const hoverCosmeticsCache = new Map();  // uuid -> public cosmetics
const hoverLikesCache = new Map();      // player id -> like info
let hoverShowTimer = null;
let hoverHideTimer = null;
let hoverActiveKey = null;
let hoverAnchor = null;
let hoverShowing = 0;

function hoverKeyOf(player) {
    return `${player.id ?? ''}|${String(player.uuid ?? '').toLowerCase()}|${player.username ?? ''}`;
}

function cancelHoverTimers() {
    clearTimeout(hoverShowTimer);
    clearTimeout(hoverHideTimer);
    hoverShowTimer = null;
    hoverHideTimer = null;
}

function clearHoverPreview() {
    for (const node of document.querySelectorAll('.is-hover-preview'))
        node.classList.remove('is-hover-preview');
}

function hideFriendHoverCard(immediate) {
    cancelHoverTimers();
    hoverActiveKey = null;
    hoverAnchor = null;
    const card = el('friendHoverCard');
    if (card) {
        card.classList.add('hidden');
        card.classList.remove('friend-hover-card--flip');
        card.setAttribute('aria-hidden', 'true');
        if (immediate) {
            card.style.left = '';
            card.style.top = '';
        }
    }
    clearHoverPreview();
}

function scheduleShowFriendHoverCard(anchor, player) {
    if (!anchor || !player)
        return;
    cancelHoverTimers();
    hoverShowTimer = setTimeout(() => showFriendHoverCard(anchor, player), vtxPeriod(HOVER_SHOW_DELAY_MS));
}

function scheduleHideFriendHoverCard() {
    cancelHoverTimers();
    hoverHideTimer = setTimeout(() => hideFriendHoverCard(false), vtxPeriod(HOVER_HIDE_DELAY_MS));
}

function hoverPresence(player) {
    const text = player.status_text ? String(player.status_text) : '';
    if (player.relation === 'pending_sent')
        return { status: 'Solicitação enviada', activity: 'Aguardando resposta', flag: false };
    if (player.relation === 'pending_received')
        return { status: 'Pedido recebido', activity: 'Aceitar ou recusar', flag: false };
    if (typeof player.online !== 'boolean')
        return { status: text || 'Jogador VTX', activity: 'Perfil', flag: false };
    if (player.online && isPlaying(player))
        return { status: text || 'Online', activity: player.activity.modpack_name || 'Em jogo', flag: true, playing: true };
    if (player.online)
        return { status: text || 'Online', activity: 'No launcher', flag: true };
    return { status: text || 'Offline', activity: 'Offline', flag: true, offline: true };
}

function placeFriendHoverCard(card, anchor) {
    const row = anchor.getBoundingClientRect();
    const box = card.getBoundingClientRect();
    const width = window.innerWidth;
    const height = window.innerHeight;
    let left;
    const flip = row.left - HOVER_MARGIN < box.width + HOVER_GAP;
    if (!flip) {
        left = row.left - HOVER_GAP - box.width;
    } else {
        left = Math.max(HOVER_MARGIN, Math.min(row.right + HOVER_GAP, width - box.width - HOVER_MARGIN));
    }
    card.classList.toggle('friend-hover-card--flip', flip);
    let top = row.top + row.height / 2 - box.height / 2;
    if (top < HOVER_MARGIN)
        top = HOVER_MARGIN;
    if (top > height - box.height - HOVER_MARGIN)
        top = Math.max(HOVER_MARGIN, height - box.height - HOVER_MARGIN);
    card.style.left = `${Math.round(left)}px`;
    card.style.top = `${Math.round(top)}px`;
    const arrow = card.querySelector('.friend-hover-arrow');
    if (arrow) {
        const at = row.top + row.height / 2 - Math.round(top) - 7;
        arrow.style.top = `${Math.round(Math.max(18, Math.min(at, box.height - 24)))}px`;
    }
}

function fillFriendHoverCard(player) {
    const presence = hoverPresence(player);
    const name = el('fhName');
    if (name) {
        name.textContent = player.username ? String(player.username) : 'Jogador';
        cosmeticsModule.applyPlayerNickStyle(name, player);
    }
    const status = el('fhStatus');
    if (status) {
        status.textContent = presence.status;
        status.className = 'friend-hover-status' + (presence.playing ? ' playing' : presence.flag && !presence.offline ? ' online' : '');
    }
    const dot = el('fhStatusDot');
    if (dot) {
        dot.className = 'friend-hover-status-dot';
        if (!presence.flag || presence.offline)
            dot.classList.add('offline');
        if (presence.playing)
            dot.classList.add('playing');
    }
    const activity = el('fhActivity');
    if (activity) {
        activity.textContent = presence.activity;
        activity.title = presence.playing ? presence.activity : '';
    }
    const wrap = el('fhActivityWrap');
    if (wrap) {
        wrap.classList.toggle('is-playing', Boolean(presence.playing));
        wrap.classList.toggle('is-offline', Boolean(presence.flag && presence.offline));
    }
    const head = el('fhAvatar');
    if (head) {
        avatarModule.setPlayerAvatarEl(head, player.uuid ?? null, player.username ?? null);
        if (player.frame && player.frame.data)
            cosmeticsModule.applyCosmeticKind(head, 'frame', player.frame.data);
    }
    const banner = el('fhBanner');
    if (banner && player.banner && player.banner.data)
        cosmeticsModule.applyCosmeticKind(banner, 'banner', player.banner.data);
    const plate = el('fhNameplate');
    if (plate) {
        plate.className = 'friend-hover-nameplate';
        if (player.nameplate && player.nameplate.data)
            cosmeticsModule.mountNameplateLayer(plate, player.nameplate.data, { hostClass: 'has-plate', inPlace: true });
    }
    const badges = el('fhBadges');
    if (badges)
        badges.replaceChildren();
    vtxSetText('fhReputation', '…');
}

function showFriendHoverCard(anchor, player) {
    const card = el('friendHoverCard');
    if (!card || !anchor || !anchor.isConnected)
        return;
    clearHoverPreview();
    anchor.classList.add('is-hover-preview');
    hoverAnchor = anchor;
    hoverActiveKey = hoverKeyOf(player);
    const showing = ++hoverShowing;
    fillFriendHoverCard(player);
    card.classList.remove('hidden');
    card.setAttribute('aria-hidden', 'false');
    placeFriendHoverCard(card, anchor);
    enrichFriendHoverCard(player, showing, hoverActiveKey);
}

async function hoverCosmeticsOf(uuid) {
    if (hoverCosmeticsCache.has(uuid))
        return hoverCosmeticsCache.get(uuid);
    try {
        const answer = await invoke('player_cosmetics', { uuid });
        const record = answer && typeof answer === 'object' ? answer : {};
        hoverCosmeticsCache.set(uuid, record);
        return record;
    } catch (_) {
        return {};
    }
}

async function hoverLikesOf(id) {
    if (hoverLikesCache.has(id))
        return hoverLikesCache.get(id);
    try {
        const info = await invoke('player_like_status', { playerId: id });
        hoverLikesCache.set(id, info);
        return info;
    } catch (_) {
        return { like_count: 0 };
    }
}

async function enrichFriendHoverCard(player, showing, key) {
    const current = () => showing === hoverShowing && key === hoverActiveKey;
    const uuid = player.uuid ? String(player.uuid) : '';
    if (!uuid)
        return;
    const cosmetics = await hoverCosmeticsOf(uuid);
    if (!current())
        return;
    cosmeticsModule.applyCosmeticSnapshot(el('fhBanner'), el('fhAvatar'), cosmetics);
    const name = el('fhName');
    if (name)
        cosmeticsModule.applyPlayerNickStyle(name, { ...player, ...cosmetics });
    const badges = el('fhBadges');
    if (badges && typeof window.renderPlayerBadgesHtml === 'function') {
        let ids = [];
        if (Array.isArray(cosmetics.badges) && cosmetics.badges.length > 0) {
            ids = cosmetics.badges.map((b) => (b && typeof b === 'object' ? b.id : b)).filter((id) => {
                const low = String(id ?? '').toLowerCase();
                return low !== 'vip' && !(low === 'staff' && cosmetics.role_badge);
            });
        } else if (Array.isArray(cosmetics.badge_ids)) {
            ids = cosmetics.badge_ids;
        }
        badges.innerHTML = window.renderPlayerBadgesHtml(ids, { variant: 'discord' });
    }
    const id = Number(player.id);
    if (!Number.isFinite(id) || id === 0)
        return;
    const likes = await hoverLikesOf(id);
    if (!current())
        return;
    const count = likes && likes.like_count !== undefined && likes.like_count !== null ? String(likes.like_count) : '—';
    vtxSetText('fhReputation', count);
    const card = el('friendHoverCard');
    if (card && hoverAnchor)
        placeFriendHoverCard(card, hoverAnchor);
}

// The card for a player known only in part (a store list, a request row, a chat member).
function schedulePlayerHoverCard(anchor, partial) {
    if (!anchor || !partial)
        return;
    const resolved = resolvePlayerProfileItem(partial);
    const pick = (name) => resolved[name] ?? partial[name] ?? null;
    const player = {
        ...partial,
        ...resolved,
        relation: resolved.relation ?? partial.relation,
        frame: pick('frame'),
        nameplate: pick('nameplate'),
        banner: pick('banner'),
        nick_color: partial.nick_color ?? resolved.nick_color ?? null,
        nick_effect: partial.nick_effect ?? resolved.nick_effect ?? null,
    };
    if (player.relation !== 'friend' && player.relation !== 'none') {
        delete player.online;
        delete player.activity;
        delete player.status_text;
    }
    scheduleShowFriendHoverCard(anchor, player);
}

function forgetHoverCaches(player) {
    if (player.uuid)
        hoverCosmeticsCache.delete(String(player.uuid));
    hoverLikesCache.delete(Number(player.id));
}

window.VTX.exportModule('friends', {
    schedulePlayerHoverCard,
    scheduleHidePlayerHoverCard: scheduleHideFriendHoverCard,
    hidePlayerHoverCard: hideFriendHoverCard,
    formatBRL,
    CASH_PER_REAL,
    cashToBRL,
    formatCashBalance,
    formatCashPriceHtml,
    renderWalletCash,
});
