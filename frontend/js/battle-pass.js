/*
 * The battle pass page (staff builds only): the season header with its remaining time, the player's
 * season XP and level, the level rail, one row of reward cards per track and the pass missions,
 * with the track purchase, the claims and the mission claims.
 *
 * The service decides every state and outcome; the page shows the last answer and reloads after
 * each action. Each purchase and reward claim keeps a request id (local storage, per player and
 * action) from its first attempt until one succeeds, so a retry is the same action to the service;
 * it goes out with the season revision loaded at the moment of the attempt.
 */
(function () {
    'use strict';

    const call = window.bridgeInvoke;
    const { cosmeticRegistry, cosmetics, store, admin } = window.VTX.modules({ onFailure: window.VTX.logFailure });
    const esc = window.vtxEscapeHtml;
    const themes = window.VTX_BATTLE_PASS_THEMES || {};
    const themeAssets = window.VTX_BATTLE_PASS_THEME_ASSETS;
    const frameOf = window.VTX_BATTLE_PASS_FRAME;

    const PENDING_KEY = 'vantorix.battle-pass.pending-requests.v1';
    const DEFAULT_ACCENT = '#48b058';
    const TOOLTIP_ACCENT = '#4cc9f0';
    const CASH_COIN = 'assets/cash-coin.png';
    const XP_ORB = 'assets/xp-orb.png';
    const FALLBACK_ICON = 'assets/battle-pass/nether_star.png';
    const HEADER_PREFIX = '/textures/battle-pass/header/';
    const CONFLICT_WORDS = ['season_ended', 'revision_conflict', 'conflict', 'insufficient_cash'];

    let bpState = null;
    let bpMissions = [];
    let bpSelectedTier = null;
    let bpLoading = null;
    let bpBusy = false;
    let bpRequestMemory = {};

    function page() {
        return document.getElementById('battlePassPage');
    }

    function isRecord(value) {
        return value !== null && typeof value === 'object' && !Array.isArray(value);
    }

    function num(value) {
        const n = typeof value === 'number' ? value : (typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN);
        return Number.isFinite(n) ? n : 0;
    }

    function cash(value) {
        if (typeof window.formatCashBalance === 'function')
            return window.formatCashBalance(value);
        return Math.max(0, Math.trunc(num(value))).toLocaleString('pt-BR');
    }

    function errorMessage(error) {
        return window.VTX.errorText(error);
    }

    // Colours from the service reach a style only through the cosmetics colour check.
    function safeColor(value, fallback) {
        const checked = cosmeticRegistry.safeCosmeticColor(value);
        return typeof checked === 'string' && checked ? checked : fallback;
    }

    function safeImageUrl(value) {
        const checked = cosmeticRegistry.safeCosmeticUrl(value, window.centralApiUrl ? window.centralApiUrl() : '');
        return typeof checked === 'string' ? checked : '';
    }

    // The header art: only the central service's own header folder.
    function bpSafeHeaderUrl(season) {
        const raw = typeof season?.header_url === 'string' ? season.header_url.trim() : '';
        const base = window.centralApiUrl ? window.centralApiUrl() : '';
        if (!raw || !base)
            return '';
        try {
            const origin = new URL(base).origin;
            const resolved = new URL(raw, origin);
            if (resolved.origin !== origin || !resolved.pathname.startsWith(HEADER_PREFIX))
                return '';
            return resolved.href;
        } catch (_) {
            return '';
        }
    }

    function cssUrl(path) {
        return `url('${String(path).replace(/\\/g, '\\\\').replace(/'/g, "\\'")}')`;
    }

    // ── Visibility ──────────────────────────────────────────────────────────────────────────────

    function navVisible() {
        if (window.__VTX_BUILD__ !== 'admin' || typeof window.playerIsStaff !== 'function')
            return false;
        if (window.playerIsStaff(window.vtxCurrentPlayer) !== true)
            return false;
        if (bpState && isRecord(bpState.season) && bpState.season.is_hidden === true)
            return admin.canManageBattlePass(window.vtxCurrentPlayer) === true;
        return true;
    }

    // The navigation entries (the side button and any other button naming the page) and the page's
    // own section. The body names the current page in the same attribute and is never among them:
    // hiding it would blank the whole window.
    const BATTLE_PASS_PARTS = '#navBattlePass, [data-page="battle-pass"]:not(body), #page-battle-pass';

    function updateBattlePassNavVisibility() {
        const visible = navVisible();
        for (const el of document.querySelectorAll(BATTLE_PASS_PARTS)) {
            el.classList.toggle('hidden', !visible);
            el.hidden = !visible;
        }
        if (!visible && document.body.getAttribute('data-page') === 'battle-pass' && typeof window.switchPage === 'function')
            window.switchPage('home');
        return visible;
    }

    // ── Pending request ids ─────────────────────────────────────────────────────────────────────

    function playerKey() {
        const p = window.vtxCurrentPlayer || {};
        const key = p.uuid ?? p.id;
        return key === undefined || key === null || key === '' ? 'guest' : String(key);
    }

    function readPending() {
        try {
            const raw = window.localStorage.getItem(PENDING_KEY);
            const parsed = raw ? JSON.parse(raw) : {};
            if (isRecord(parsed)) {
                bpRequestMemory = parsed;
                return parsed;
            }
        } catch (_) {
            // storage unavailable or not JSON: the copy in memory serves
        }
        return bpRequestMemory;
    }

    function writePending(map) {
        bpRequestMemory = map;
        try {
            window.localStorage.setItem(PENDING_KEY, JSON.stringify(map));
        } catch (_) {
            // the copy in memory serves
        }
    }

    function takeRequestId(actionKey) {
        const map = { ...readPending() };
        if (typeof map[actionKey] !== 'string' || !map[actionKey]) {
            map[actionKey] = vtxNewRequestId();
            writePending(map);
        }
        return map[actionKey];
    }

    function dropRequestId(actionKey) {
        const map = { ...readPending() };
        delete map[actionKey];
        writePending(map);
    }

    // ── Derived values ──────────────────────────────────────────────────────────────────────────

    function seasonOf(state) {
        return state && isRecord(state.season) ? state.season : null;
    }

    function seasonActive(state) {
        return Boolean(state) && state.availability === 'active';
    }

    function listOf(value) {
        return Array.isArray(value) ? value.filter(isRecord) : [];
    }

    function trackTheme(track) {
        const id = track?.visual_theme;
        return typeof id === 'string' && Object.prototype.hasOwnProperty.call(themes, id) ? themes[id] : null;
    }

    function readyTheme(track) {
        const t = trackTheme(track);
        return t && themeAssets && themeAssets.isReady(t) ? t : null;
    }

    function clampHighlight(value) {
        const n = Number(value);
        return Number.isFinite(n) ? Math.min(3, Math.max(0, Math.trunc(n))) : 0;
    }

    function cardHighlight(card) {
        const reward = isRecord(card?.reward) ? card.reward : null;
        if (reward && reward.highlight_level !== undefined && reward.highlight_level !== null)
            return clampHighlight(reward.highlight_level);
        return clampHighlight(card?.highlight_level);
    }

    function bpProgress(state) {
        const levels = listOf(state?.levels);
        const xp = num(state?.progress?.xp);
        let current = null;
        for (const level of levels) {
            if (num(level.xp_required) <= xp)
                current = level;
        }
        if (!current)
            current = levels[0] ?? { xp_required: 0 };
        const index = Math.max(0, levels.indexOf(current));
        const next = levels[index + 1];
        const base = num(current.xp_required);
        const target = next ? num(next.xp_required) : base;
        const percent = target > base ? Math.min(100, Math.round(((xp - base) * 100) / (target - base))) : 100;
        return { xp, levels, current, index, percent };
    }

    function bpRemaining(state) {
        const season = seasonOf(state);
        const end = window.parseUtcIso ? window.parseUtcIso(season?.ends_at) : null;
        if (!end)
            return 'Encerrada';
        const serverNow = window.parseUtcIso ? window.parseUtcIso(state?.server_time) : null;
        const now = serverNow ? serverNow.getTime() : Date.now();
        const seconds = Math.max(0, Math.floor((end.getTime() - now) / 1000));
        if (seconds === 0)
            return 'Encerrada';
        const days = Math.floor(seconds / 86400);
        if (days >= 1)
            return `${days}${days === 1 ? ' dia' : ' dias'}`;
        return `${Math.floor(seconds / 3600)}h`;
    }

    function bpLevelInfoTier(index, count) {
        if (count <= 1)
            return 1;
        const p = (index + 1) / count;
        return p > 2 / 3 ? 3 : (p > 1 / 3 ? 2 : 1);
    }

    function previewOf(reward) {
        const preview = isRecord(reward?.cosmetic_preview) ? reward.cosmetic_preview : null;
        return preview && ['banner', 'frame', 'nameplate'].includes(preview.type) && preview.data ? preview : null;
    }

    function firstText(reward, names) {
        for (const name of names) {
            const v = reward[name];
            if (v !== undefined && v !== null && String(v).trim() !== '')
                return String(v);
        }
        return '';
    }

    function firstNumber(reward, names) {
        for (const name of names) {
            if (reward[name] !== undefined && reward[name] !== null)
                return num(reward[name]);
        }
        return 0;
    }

    function bpRewardLabel(reward) {
        if (!isRecord(reward))
            return 'Recompensa';
        const cashAmount = num(reward.cash_amount) || num(reward.cash);
        if (cashAmount)
            return `${cash(cashAmount)} Cash`;
        const xp = firstNumber(reward, ['pass_xp_amount', 'xp_amount', 'xp']);
        if (xp)
            return `${cash(xp)} XP`;
        const money = num(reward.money_amount) || num(reward.money);
        if (money)
            return `$${cash(money)}`;
        const preview = previewOf(reward);
        if (preview) {
            const kind = { banner: 'Fundo', frame: 'Moldura', nameplate: 'Nameplate' }[preview.type];
            const name = firstText(reward, ['cosmetic_name', 'name', 'title']);
            return name ? `${kind}: ${name}` : kind;
        }
        return firstText(reward, ['name', 'title', 'item_name', 'cosmetic_name', 'item_id', 'cosmetic_id', 'command'])
            || 'Recompensa';
    }

    function findCard(state, tierId, levelId) {
        return listOf(state?.cards).find((c) => String(c.tier_id) === String(tierId) && String(c.level_id) === String(levelId))
            ?? null;
    }

    function cardState(state, card) {
        if (!seasonActive(state))
            return { cls: 'is-season-ended', text: 'Temporada encerrada' };
        if (card.claimed === true && isRecord(card.delivery) && card.delivery.pending === true)
            return { cls: 'is-delivery-pending', text: 'Entrega pendente' };
        if (card.claimed === true)
            return { cls: 'is-claimed', text: 'Coletada' };
        if (card.eligible === true)
            return { cls: 'is-unlocked', text: 'Pronta para coletar' };
        return { cls: 'is-locked', text: 'Bloqueada' };
    }

    function rewardImage(reward) {
        const url = safeImageUrl(reward.image_url);
        if (url)
            return url;
        if (reward.kind === 'currency')
            return num(reward.cash_amount) ? CASH_COIN : XP_ORB;
        return FALLBACK_ICON;
    }

    function rewardVisual(reward) {
        const preview = previewOf(reward);
        if (preview)
            return `<div class="battle-pass-cosmetic-mount" data-bp-cosmetic="${esc(JSON.stringify(preview))}"></div>`;
        return `<img class="battle-pass-reward-image" src="${esc(rewardImage(reward))}" alt="" draggable="false">`;
    }

    // ── Render ──────────────────────────────────────────────────────────────────────────────────

    function emptyPanel(title, subtitle, text, button) {
        return `<div class="battle-pass-empty"><h2>${esc(title)}</h2>${subtitle ? `<h3>${esc(subtitle)}</h3>` : ''}`
            + `${text ? `<p>${esc(text)}</p>` : ''}${button || ''}</div>`;
    }

    function bpRewardCard(state, track, level) {
        const card = findCard(state, track.id, level.id);
        const reward = card && isRecord(card.reward) ? card.reward : null;
        if (!card || card.has_reward === false || !reward)
            return '<div class="battle-pass-reward-card battle-pass-reward-card--empty"><span>Sem recompensa</span></div>';
        const { cls, text } = cardState(state, card);
        const preview = previewOf(reward);
        const highlight = cardHighlight(card);
        const classes = ['battle-pass-reward-card', cls];
        if (preview)
            classes.push(`battle-pass-reward-card--${preview.type}`);
        if (highlight)
            classes.push(`battle-pass-highlight--l${highlight}`);
        const claimable = card.eligible === true && card.claimed !== true && seasonActive(state);
        return `<div class="${classes.join(' ')}" data-bp-tier="${esc(track.id)}" data-bp-level="${esc(level.id)}" tabindex="0">`
            + '<span class="battle-pass-card-effects" aria-hidden="true"></span>'
            + `<div class="battle-pass-reward-visual">${rewardVisual(reward)}</div>`
            + `<strong class="battle-pass-reward-label">${esc(bpRewardLabel(reward))}</strong>`
            + `<span class="battle-pass-reward-state">${esc(text)}</span>`
            + (claimable ? '<button type="button" class="btn-primary battle-pass-claim-btn" data-bp-claim>Coletar</button>' : '')
            + '</div>';
    }

    function bpRender() {
        const root = page();
        if (!root)
            return;
        removeLevelTooltip();
        updateBattlePassNavVisibility();
        const state = bpState;
        const season = seasonOf(state);
        if (!season) {
            const ended = state?.availability === 'ended';
            const last = isRecord(state?.last_ended_season) ? state.last_ended_season : null;
            root.innerHTML = emptyPanel('Passe de Batalha',
                last?.name || (ended ? 'Temporada encerrada' : 'Sem temporada disponivel'),
                last?.description || (ended ? 'Esta temporada foi encerrada. Aguarde a proxima temporada.'
                    : 'Nao ha uma temporada publicada no momento.'),
                '<button type="button" class="btn-secondary" data-bp-retry>Atualizar</button>');
            root.firstElementChild.classList.toggle('is-season-ended', ended);
            return;
        }
        const tracks = listOf(state.tracks);
        const selected = tracks.find((t) => String(t.id) === String(bpSelectedTier)) ?? tracks[0];
        if (!selected) {
            root.innerHTML = emptyPanel('Passe de Batalha', '', 'Esta temporada ainda nao possui trilhas.');
            return;
        }
        bpSelectedTier = selected.id;
        const active = seasonActive(state);
        root.style.setProperty('--bp-theme-accent', safeColor(season.accent_color, DEFAULT_ACCENT));
        const progress = bpProgress(state);
        const levels = progress.levels;
        const header = bpSafeHeaderUrl(season);

        const tabs = tracks.map((t) => {
            const tag = t.owned === true ? 'ATIVA' : (num(t.price_cash) !== 0 ? `${cash(t.price_cash)} Cash` : 'GRATIS');
            const cls = ['battle-pass-tier-tab', t === selected ? 'is-selected' : '', t.owned === true ? 'is-owned' : '']
                .filter(Boolean).join(' ');
            return `<button type="button" class="${cls}" data-bp-select="${esc(t.id)}" data-bp-accent="${esc(safeColor(t.accent, DEFAULT_ACCENT))}">`
                + `<strong>${esc(t.name || t.id)}</strong><span>${esc(t.description || '')}</span>`
                + `<em class="battle-pass-tier-tag">${esc(tag)}</em></button>`;
        }).join('');

        const nodes = levels.map((level, i) => {
            const reached = i <= progress.index;
            const tip = reached
                ? `Nível ${i + 1} · Alcançado (${num(level.xp_required).toLocaleString('pt-BR')} XP)`
                : `Nível ${i + 1} · Faltam ${Math.max(0, num(level.xp_required) - progress.xp).toLocaleString('pt-BR')} XP`;
            const h = clampHighlight(level.highlight_level);
            const cls = ['battle-pass-level-node', `battle-pass-level-info--l${bpLevelInfoTier(i, levels.length)}`,
                h ? `battle-pass-level-highlight--l${h}` : '', reached ? 'is-reached' : '',
                i === progress.index ? 'is-current' : ''].filter(Boolean).join(' ');
            return `<span class="${cls}" data-bp-level-tooltip="${esc(tip)}" data-bp-band="l${bpLevelInfoTier(i, levels.length)}">${i + 1}</span>`;
        }).join('');
        const railFill = levels.length > 1
            ? Math.min(100, ((progress.index + progress.percent / 100) / (levels.length - 1)) * 100) : 100;

        const rows = tracks.map((t) => {
            const owned = t.owned === true;
            return `<section class="battle-pass-tier-row ${owned ? 'is-owned' : 'is-locked'}" data-bp-accent="${esc(safeColor(t.accent, DEFAULT_ACCENT))}">`
                + `<header class="battle-pass-tier-row-head" data-bp-select="${esc(t.id)}"><strong>${esc(t.name || t.id)}</strong>`
                + `<span>${esc(owned ? 'Trilha ativa' : `${cash(t.price_cash)} Cash`)}</span></header>`
                + (owned ? '<span class="battle-pass-tier-status">Ativa</span>'
                    : `<button type="button" class="btn-primary battle-pass-buy-btn" data-bp-buy="${esc(t.id)}"${active ? '' : ' disabled'}>Ativar</button>`)
                + `<div class="battle-pass-reward-cards">${levels.map((level) => bpRewardCard(state, t, level)).join('')}</div>`
                + '</section>';
        }).join('');

        const missions = bpMissions.length
            ? '<section class="battle-pass-missions"><span class="battle-pass-kicker">Missoes</span><h3>XP da temporada</h3>'
                + bpMissions.filter(isRecord).map((m) => {
                    const tail = m.claimed === true ? '<span class="battle-pass-mission-state">Coletada</span>'
                        : (m.claimable === true ? `<button type="button" class="btn-primary" data-bp-mission="${esc(m.id)}">Coletar</button>`
                            : '<span class="battle-pass-mission-state">Em progresso</span>');
                    return `<div class="battle-pass-mission"><strong>${esc(m.name || '')}</strong>`
                        + `<span>${esc(`${num(m.progress)}/${num(m.target)} · ${num(m.xp_amount)} XP`)}</span>${tail}</div>`;
                }).join('') + '</section>'
            : '';

        root.innerHTML = '<header class="battle-pass-header">'
            + `<span class="battle-pass-kicker">${esc(`TEMPORADA · ${season.name || ''}`)}</span>`
            + '<h1 class="battle-pass-title">Passe de Batalha</h1>'
            + `<p class="battle-pass-description">${esc(season.description || 'Recompensas da temporada liberadas com XP.')}</p>`
            + `<div class="battle-pass-remaining"><strong>${esc(bpRemaining(state))}</strong>`
            + `<small>${esc(active ? 'restantes' : 'temporada encerrada')}</small></div></header>`
            + '<section class="battle-pass-hero">'
            + '<span class="battle-pass-kicker">PROGRESSO DA TEMPORADA</span>'
            + `<h2>${esc(season.name || 'Passe de Batalha')}</h2>`
            + `<strong class="battle-pass-level-name">${esc(progress.current.name || `Nivel ${progress.index + 1}`)}</strong>`
            + `<span class="battle-pass-xp">${esc(`${cash(progress.xp)} XP`)}</span>`
            + `<div class="battle-pass-progress"><div class="battle-pass-progress-fill" style="width: ${progress.percent}%"></div></div>`
            + '</section>'
            + `<nav class="battle-pass-tier-selector">${tabs}</nav>`
            + '<section class="battle-pass-track-panel"><span class="battle-pass-kicker">Mapa de recompensas</span>'
            + '<h3>Progressao da temporada</h3><div class="battle-pass-rail"><span class="battle-pass-rail-label">Nivel</span>'
            + `<div class="battle-pass-rail-nodes">${nodes}<div class="battle-pass-rail-fill" style="width: ${railFill}%"></div></div></div>`
            + rows + '</section>'
            + missions;

        // Service values reach styles through setProperty, after the colour check.
        for (const el of root.querySelectorAll('[data-bp-accent]')) {
            const prop = el.classList.contains('battle-pass-tier-row') ? '--battle-pass-tier-accent' : '--battle-pass-accent';
            el.style.setProperty(prop, el.getAttribute('data-bp-accent'));
            el.removeAttribute('data-bp-accent');
        }
        if (header) {
            root.querySelector('.battle-pass-hero').style.setProperty('background-image',
                `linear-gradient(to right, rgba(8,12,18,.9), rgba(8,12,18,.32)), ${cssUrl(header)}`);
        }
        for (const img of root.querySelectorAll('img.battle-pass-reward-image'))
            img.addEventListener('error', onImageError);
        mountLevelTooltips(root);
        bpApplyThemeSurface(root, tracks);
        bpHydrateCosmetics(root);
    }

    function onImageError(event) {
        const img = event.currentTarget;
        img.removeEventListener('error', onImageError);
        if (!img.src.endsWith(FALLBACK_ICON))
            img.src = FALLBACK_ICON;
    }

    function setThemeProperties(el, theme, frame) {
        el.classList.add(theme.cssClass);
        if (theme.effect)
            el.classList.add(`battle-pass-effect--${theme.effect}`);
        el.style.setProperty('--battle-pass-theme-texture', cssUrl(theme.assets.trackTexture));
        el.style.setProperty('--battle-pass-info-texture', cssUrl(theme.assets.infoTexture));
        if (theme.panelFrame)
            el.style.setProperty('--battle-pass-panel-frame-image', cssUrl(theme.panelFrame));
        if (theme.selectorTallFrame)
            el.style.setProperty('--battle-pass-selector-tall-frame-image', cssUrl(theme.selectorTallFrame));
        el.style.setProperty('--battle-pass-theme-ornament', cssUrl(theme.assets.ornament));
        el.style.setProperty('--battle-pass-theme-gem', cssUrl(theme.assets.gem));
        if (frame)
            el.style.setProperty('--battle-pass-frame-image', cssUrl(frame.path));
    }

    function bpApplyThemeSurface(root, tracks) {
        const tabs = root.querySelectorAll('.battle-pass-tier-tab');
        const rows = root.querySelectorAll('.battle-pass-tier-row');
        tracks.forEach((track, i) => {
            const theme = readyTheme(track);
            if (!theme)
                return;
            const base = frameOf.resolve(theme, 'card', 0);
            if (tabs[i])
                setThemeProperties(tabs[i], theme, base);
            if (rows[i]) {
                setThemeProperties(rows[i], theme, base);
                for (const card of rows[i].querySelectorAll('.battle-pass-reward-card:not(.battle-pass-reward-card--empty)')) {
                    const c = findCard(bpState, track.id, card.getAttribute('data-bp-level'));
                    setThemeProperties(card, theme, frameOf.resolve(theme, 'card', cardHighlight(c)));
                }
            }
        });
    }

    function bpHydrateCosmetics(root) {
        const player = window.vtxCurrentPlayer || {};
        for (const mount of root.querySelectorAll('[data-bp-cosmetic]')) {
            let preview;
            try {
                preview = JSON.parse(mount.getAttribute('data-bp-cosmetic'));
            } catch (_) {
                continue;
            }
            if (!isRecord(preview) || !preview.data)
                continue;
            let el;
            if (preview.type === 'banner') {
                el = document.createElement('div');
                el.className = 'battle-pass-profile-preview';
                el.innerHTML = '<div class="battle-pass-profile-banner"><div class="banner-sky"></div><div class="banner-terrain"></div></div>';
                cosmetics.applyBannerCosmetic(el.firstElementChild, preview.data);
            } else if (preview.type === 'frame') {
                el = document.createElement('div');
                el.className = 'battle-pass-frame-preview';
                const avatar = document.createElement('div');
                avatar.setAttribute('data-mini-avatar-uuid', String(player.uuid ?? player.id ?? ''));
                avatar.setAttribute('data-mini-avatar-username', String(player.username ?? player.name ?? 'VTX'));
                avatar.setAttribute('data-mini-avatar-variant', 'head');
                el.appendChild(avatar);
                if (typeof window.hydrateMiniAvatars === 'function')
                    window.hydrateMiniAvatars(el);
                cosmetics.applyFrameCosmetic(avatar, preview.data);
            } else if (preview.type === 'nameplate') {
                el = document.createElement('div');
                el.className = 'battle-pass-nameplate-preview';
                cosmeticRegistry.mountNameplateLayer(el, preview.data,
                    { layerClass: 'battle-pass-nameplate-layer', hostClass: 'has-nameplate', prepend: false });
            } else {
                continue;
            }
            mount.replaceWith(el);
        }
    }

    // ── Tooltips ────────────────────────────────────────────────────────────────────────────────

    function removeLevelTooltip() {
        document.getElementById('battlePassLevelTooltip')?.remove();
    }

    function mountLevelTooltips(root) {
        removeLevelTooltip();
        const tip = document.createElement('div');
        tip.id = 'battlePassLevelTooltip';
        tip.className = 'battle-pass-level-tooltip';
        tip.setAttribute('role', 'tooltip');
        document.body.appendChild(tip);
        const hide = () => tip.classList.remove('is-visible');
        for (const node of root.querySelectorAll('[data-bp-level-tooltip]')) {
            node.addEventListener('pointerenter', () => {
                const current = node.classList.contains('is-current');
                tip.textContent = `${current ? 'NÍVEL ATUAL · ' : ''}${node.getAttribute('data-bp-level-tooltip')}`;
                tip.setAttribute('data-tier', node.getAttribute('data-bp-band') || 'l1');
                const rect = node.getBoundingClientRect();
                const width = 208;
                const height = 83;
                const left = Math.min(window.innerWidth - width - 8, Math.max(8, rect.left + rect.width / 2 - width / 2));
                let top = rect.top - 10 - height;
                let placement = 'above';
                if (top < 8) {
                    top = Math.min(window.innerHeight - height - 8, rect.bottom + 10);
                    placement = 'below';
                }
                tip.style.left = `${left}px`;
                tip.style.top = `${top}px`;
                tip.setAttribute('data-placement', placement);
                tip.classList.add('is-visible');
            });
            node.addEventListener('pointerleave', hide);
        }
        root.querySelector('.battle-pass-track-panel')?.addEventListener('scroll', hide, { passive: true });
    }

    let rewardTip = null;
    let rewardTipCard = null;

    function rewardTooltip() {
        if (!rewardTip) {
            rewardTip = document.createElement('div');
            rewardTip.className = 'battle-pass-reward-tooltip hidden';
            document.body.appendChild(rewardTip);
        }
        return rewardTip;
    }

    function hideRewardTooltip() {
        rewardTipCard = null;
        rewardTip?.classList.add('hidden');
    }

    function rewardCategory(reward) {
        if (reward.kind === 'currency')
            return 'Moeda / Recurso';
        if (previewOf(reward))
            return 'Cosmético Exclusivo';
        if (reward.kind === 'command')
            return 'Comando Especial';
        return 'Item do Jogo';
    }

    function rewardDescription(reward) {
        if (reward.description)
            return String(reward.description);
        if (reward.kind === 'currency')
            return num(reward.cash_amount) ? 'Moeda virtual para resgates na loja da rede VTX.'
                : 'Pontos de experiência para evoluir sua progressão na temporada.';
        if (previewOf(reward))
            return 'Item cosmético exclusivo para personalizar seu perfil no jogo.';
        if (reward.kind === 'command')
            return 'Comando especial concedido automaticamente ao seu jogador.';
        return 'Recompensa exclusiva resgatável nesta temporada do Passe de Batalha.';
    }

    function showRewardTooltip(cardEl) {
        if (rewardTipCard === cardEl)
            return;
        const state = bpState;
        const tierId = cardEl.getAttribute('data-bp-tier');
        const levelId = cardEl.getAttribute('data-bp-level');
        const card = findCard(state, tierId, levelId);
        const track = listOf(state?.tracks).find((t) => String(t.id) === String(tierId));
        const levels = listOf(state?.levels);
        const index = levels.findIndex((l) => String(l.id) === String(levelId));
        if (!card || !track || !isRecord(card.reward))
            return;
        rewardTipCard = cardEl;
        const reward = card.reward;
        const theme = readyTheme(track);
        const levelName = theme ? `Nível ${index + 1}` : (levels[index]?.name || `Nível ${levelId}`);
        const { cls, text } = cardState(state, card);
        const footClass = cls === 'is-unlocked' ? 'is-ready' : (cls === 'is-claimed' ? 'is-progress' : 'is-locked');
        const tip = rewardTooltip();
        tip.className = 'battle-pass-reward-tooltip';
        const highlight = cardHighlight(card);
        if (highlight)
            tip.classList.add(`battle-pass-highlight--l${highlight}`);
        tip.style.setProperty('--battle-pass-tooltip-accent', safeColor(track.accent, TOOLTIP_ACCENT));
        tip.style.removeProperty('--battle-pass-frame-image');
        if (theme)
            setThemeProperties(tip, theme, frameOf.resolve(theme, 'info', highlight));
        tip.innerHTML = '<span class="battle-pass-card-effects" aria-hidden="true"></span><span class="battle-pass-tooltip-glow"></span>'
            + `<span class="battle-pass-tooltip-head">RECOMPENSA DE PASSE · ${esc(`${track.name || track.id} · ${levelName}`)}</span>`
            + `<div class="battle-pass-reward-visual">${rewardVisual(reward)}</div>`
            + `<span class="battle-pass-tooltip-category">${esc(rewardCategory(reward))}</span>`
            + `<strong class="battle-pass-tooltip-label">${esc(bpRewardLabel(reward))}</strong>`
            + `<p class="battle-pass-tooltip-description">${esc(rewardDescription(reward))}</p>`
            + `<span class="battle-pass-tooltip-foot ${footClass}">${esc(text)}${theme ? '' : ` · ${esc(track.name || track.id)}`}</span>`;
        bpHydrateCosmetics(tip);
        tip.style.visibility = 'hidden';
        tip.classList.remove('hidden');
        const rect = cardEl.getBoundingClientRect();
        const w = tip.offsetWidth;
        const h = tip.offsetHeight;
        const left = Math.min(window.innerWidth - w - 12, Math.max(12, rect.left + rect.width / 2 - w / 2));
        let top = rect.top - 12 - h;
        tip.classList.toggle('is-below', top < 12);
        if (top < 12)
            top = rect.bottom + 12;
        tip.style.left = `${left}px`;
        tip.style.top = `${top}px`;
        tip.style.visibility = '';
    }

    // ── Track modal ─────────────────────────────────────────────────────────────────────────────

    function closeTrackModal(backdrop) {
        if (!backdrop || backdrop.classList.contains('is-closing'))
            return;
        backdrop.classList.add('is-closing');
        setTimeout(() => backdrop.remove(), 160);
    }

    function bpShowTrackModal(trackId) {
        const state = bpState;
        const season = seasonOf(state);
        const tracks = listOf(state?.tracks);
        const track = tracks.find((t) => String(t.id) === String(trackId ?? bpSelectedTier)) ?? null;
        if (!season || !track)
            return;
        bpSelectedTier = track.id;
        document.querySelector('.battle-pass-track-modal-backdrop')?.remove();
        const ended = !seasonActive(state);
        const owned = track.owned === true;
        const action = ended ? '<button type="button" class="btn-primary" disabled>Temporada encerrada</button>'
            : (owned ? '<button type="button" class="btn-primary" disabled>Trilha ativa</button>'
                : `<button type="button" class="btn-primary" data-bp-buy="${esc(track.id)}">${esc(`Desbloquear por ${cash(track.price_cash)} Cash`)}</button>`);
        const backdrop = document.createElement('div');
        backdrop.className = 'battle-pass-track-modal-backdrop';
        backdrop.style.setProperty('--battle-pass-accent', safeColor(track.accent, DEFAULT_ACCENT));
        backdrop.innerHTML = '<div class="battle-pass-track-modal" role="dialog" aria-modal="true">'
            + '<span class="battle-pass-kicker">Sua trilha</span>'
            + `<h2>${esc(track.name || track.id)}</h2>`
            + '<button type="button" class="battle-pass-track-modal-close" aria-label="Fechar" data-bp-close-modal>×</button>'
            + `<p>${esc(owned ? 'Sua trilha está ativa. Colete as recompensas liberadas.' : 'Ative esta trilha diretamente na temporada publicada.')}</p>`
            + `<div class="battle-pass-track-modal-actions">${action}`
            + `<button type="button" class="btn-secondary" data-bp-claim-all${ended ? ' disabled' : ''}>Coletar tudo</button></div>`
            + `<span class="battle-pass-track-modal-cash">${esc(`Saldo atual: ${cash(state.cash)} Cash`)}</span></div>`;
        const panel = backdrop.firstElementChild;
        const theme = readyTheme(track);
        if (theme)
            setThemeProperties(panel, theme, frameOf.resolve(theme, 'card', 3));
        backdrop.addEventListener('click', (event) => {
            const target = event.target instanceof Element ? event.target : null;
            if (event.target === backdrop || target?.closest('[data-bp-close-modal]')) {
                closeTrackModal(backdrop);
                return;
            }
            const buy = target?.closest('[data-bp-buy]');
            if (buy && !buy.disabled) {
                closeTrackModal(backdrop);
                bpBuy(buy.getAttribute('data-bp-buy'));
                return;
            }
            const all = target?.closest('[data-bp-claim-all]');
            if (all && !all.disabled)
                bpClaimAll();
        });
        document.body.appendChild(backdrop);
    }

    // ── Load and actions ────────────────────────────────────────────────────────────────────────

    function themesOfTracks(state) {
        return listOf(state?.tracks).map(trackTheme).filter(Boolean);
    }

    async function load(silent) {
        try {
            if (typeof window.ensureCentralApiUrl === 'function')
                await window.ensureCentralApiUrl();
            const [state, missions] = await Promise.all([
                call('battle_pass_current'),
                call('battle_pass_missions').catch(() => null),
            ]);
            bpState = state;
            bpMissions = missions && Array.isArray(missions.missions) ? missions.missions : [];
            if (themeAssets)
                await themeAssets.loadAll(themesOfTracks(state));
            bpRender();
            updateBattlePassNavVisibility();
            return bpState;
        } catch (error) {
            if (!silent) {
                const root = page();
                if (root) {
                    root.innerHTML = emptyPanel('Passe de Batalha', '', errorMessage(error),
                        '<button type="button" class="btn-secondary" data-bp-retry>Tentar novamente</button>');
                }
            }
            throw error;
        }
    }

    // Loads share the one in progress; `fresh` waits for it and starts a new one, so what an action
    // changed is what the page shows afterwards.
    function bpReload(options = {}) {
        const silent = Boolean(options.silent);
        if (bpLoading && !options.fresh)
            return bpLoading;
        const before = bpLoading ? bpLoading.catch(() => undefined) : Promise.resolve();
        const run = before.then(() => load(silent));
        const mine = run.finally(() => {
            if (bpLoading === mine)
                bpLoading = null;
        });
        bpLoading = mine;
        return mine;
    }

    function renderBattlePassPage() {
        if (!updateBattlePassNavVisibility())
            return Promise.resolve(bpState);
        return bpReload();
    }

    function namesConflict(message) {
        const lower = String(message).toLowerCase();
        return CONFLICT_WORDS.some((word) => lower.includes(word));
    }

    // The caller holds bpBusy; it is released here in every case.
    async function bpRun(op, suffix, command, argsOf) {
        const actionKey = `${playerKey()}:${op}:${suffix}`;
        try {
            const requestId = takeRequestId(actionKey);
            const answer = await call(command, { ...argsOf(seasonOf(bpState)), requestId });
            dropRequestId(actionKey);
            if (answer && answer.cash !== undefined && answer.cash !== null)
                store.updateCashDisplays(answer.cash);
            try {
                await bpReload({ silent: true, fresh: true });
                window.showToast('Passe atualizado.', 'success');
            } catch (error) {
                window.showModal('Operacao do Passe', errorMessage(error));
            }
        } catch (error) {
            const message = errorMessage(error);
            if (namesConflict(message))
                await bpReload({ silent: true, fresh: true }).catch(() => undefined);
            window.showModal('Operacao do Passe', `${message}\n\nTente novamente para reconciliar a operacao com seguranca.`);
        } finally {
            bpBusy = false;
        }
    }

    async function bpBuy(trackId) {
        const season = seasonOf(bpState);
        const track = listOf(bpState?.tracks).find((t) => String(t.id) === String(trackId));
        if (bpBusy || !season || !track || track.owned === true || !seasonActive(bpState))
            return;
        // Taken before the question, so a second intent meanwhile is dropped.
        bpBusy = true;
        let confirmed = false;
        try {
            confirmed = await window.showConfirmModal(`Desbloquear ${track.name || track.id}`,
                `Ativar a trilha por ${cash(track.price_cash)} Cash?`);
        } catch (_) {
            confirmed = false;
        }
        if (!confirmed) {
            bpBusy = false;
            return;
        }
        await bpRun('purchase', String(track.id), 'battle_pass_purchase', (s) => ({
            seasonId: s.id, tierId: track.id, expectedRevision: s.revision }));
    }

    function bpClaim(tierId, levelId) {
        if (bpBusy || !seasonOf(bpState) || !seasonActive(bpState))
            return;
        bpBusy = true;
        bpRun('claim', `${tierId}:${levelId}`, 'battle_pass_claim', (s) => ({
            seasonId: s.id, tierId, levelId, expectedRevision: s.revision }));
    }

    function bpClaimAll() {
        const season = seasonOf(bpState);
        if (bpBusy || !season || !seasonActive(bpState))
            return;
        bpBusy = true;
        bpRun('claim-all', String(season.id), 'battle_pass_claim_all', (s) => ({
            seasonId: s.id, expectedRevision: s.revision }));
    }

    async function bpClaimMission(missionId) {
        if (bpBusy)
            return;
        bpBusy = true;
        try {
            await call('battle_pass_claim_mission', { missionId: String(missionId) });
            await bpReload({ silent: true, fresh: true });
            window.showToast('Missão coletada.', 'success');
        } catch (error) {
            await bpReload({ silent: true, fresh: true }).catch(() => undefined);
            window.showModal('Missão do Passe', errorMessage(error));
        } finally {
            bpBusy = false;
        }
    }

    // ── Listeners ───────────────────────────────────────────────────────────────────────────────

    const ACTION_SELECTOR = '[data-bp-claim-all], [data-bp-claim], [data-bp-buy], [data-bp-mission], [data-bp-retry], [data-bp-select]';

    function onPageClick(event) {
        const root = page();
        const el = event.target instanceof Element ? event.target.closest(ACTION_SELECTOR) : null;
        if (!el || !root.contains(el) || el.disabled)
            return;
        if (el.hasAttribute('data-bp-claim-all')) {
            bpClaimAll();
        } else if (el.hasAttribute('data-bp-claim')) {
            const card = el.closest('[data-bp-tier]');
            if (card)
                bpClaim(card.getAttribute('data-bp-tier'), card.getAttribute('data-bp-level'));
        } else if (el.hasAttribute('data-bp-buy')) {
            bpShowTrackModal(el.getAttribute('data-bp-buy'));
        } else if (el.hasAttribute('data-bp-mission')) {
            bpClaimMission(el.getAttribute('data-bp-mission'));
        } else if (el.hasAttribute('data-bp-retry')) {
            bpReload().catch(() => undefined);
        } else if (el.hasAttribute('data-bp-select')) {
            const id = el.getAttribute('data-bp-select');
            if (listOf(bpState?.tracks).some((t) => String(t.id) === id)) {
                bpSelectedTier = id;
                hideRewardTooltip();
                bpShowTrackModal(id);
                bpRender();
            }
        }
    }

    {
        const root = page();
        root?.addEventListener('click', onPageClick);
        root?.addEventListener('pointermove', (event) => {
            const card = event.target instanceof Element
                ? event.target.closest('.battle-pass-reward-card:not(.battle-pass-reward-card--empty)') : null;
            if (card)
                showRewardTooltip(card);
        });
        root?.addEventListener('pointerout', (event) => {
            if (!rewardTipCard)
                return;
            const to = event.relatedTarget instanceof Element ? event.relatedTarget : null;
            if (!to || !rewardTipCard.contains(to))
                hideRewardTooltip();
        });
        document.addEventListener('keydown', (event) => {
            if (event.key === 'Escape')
                closeTrackModal(document.querySelector('.battle-pass-track-modal-backdrop:not(.is-closing)'));
        });
    }

    window.VTX.exportModule('battlePass', { renderBattlePassPage, updateBattlePassNavVisibility });
})();
