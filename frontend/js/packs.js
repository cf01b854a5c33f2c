/*
 * The catalogue in the main window: the home page's play or install area with the game server's
 * status line and the three newest news, the packs page (`marketplace`) with one card per pack, the
 * news page and the news post dialog. It also keeps the list of installed instances in `state`,
 * which the other views read.
 *
 * Everything that comes from the catalogue is placed into markup escaped; only a news body passes
 * as HTML, and only after the news sanitiser rebuilt it.
 *
 * Install, reinstall, delete and the pack settings page belong to the settings-packs bundle, launch
 * and stop to the launch script; their functions are looked up when a button is pressed.
 */
(function () {
    'use strict';

    const STATUS_POLL_MS = 30000;
    const HOME_NEWS_COUNT = 3;
    const KIND_LABELS = { announcement: 'ANÚNCIO', update: 'ATUALIZAÇÃO', maintenance: 'MANUTENÇÃO' };
    const CHANGE_PREFIX = /^(?:\[[A-Za-zÀ-ÿ]+\]|(?:adicionado|corrigido|removido|atualizado|added|fixed|removed|updated):)\s*/i;

    function sharedState() {
        return typeof state !== 'undefined' && state ? state : null;
    }

    const call = window.bridgeInvoke;
    const errorText = window.VTX.errorText;
    const shell = window.VTX.module('shell');
    const packSettings = window.VTX.module('settingsPacks');
    const launchFeature = window.VTX.module('launch');
    const newsSanitizer = window.VTX.module('newsSanitize');

    function esc(value) {
        return window.VTX.escapeHtml(value);
    }

    function byId(id) {
        return document.getElementById(id);
    }

    function text(value) {
        return value === null || value === undefined ? '' : String(value);
    }

    // ---- catalogue and instances ----

    async function refreshManifest() {
        const s = sharedState();
        try {
            const view = await call('fetch_manifest');
            s.packs = Array.isArray(view?.packs) ? view.packs : [];
            s.news = Array.isArray(view?.news) ? view.news : [];
            if (view && view.news_type_colors)
                mergeNewsTypeColors(view.news_type_colors);
        } catch (error) {
            console.error('fetch_manifest failed:', error);
            s.packs = [];
            s.news = [];
        }
    }

    function showInstalledCount(count) {
        const counter = byId('statsServerpacksCount');
        if (!counter)
            return;
        if (count === null) {
            counter.textContent = '—';
            counter.title = 'Não foi possível consultar os modpacks instalados';
            return;
        }
        const plural = count === 1 ? '' : 's';
        counter.textContent = String(count);
        counter.title = `${count} modpack${plural} instalado${plural}`;
    }

    async function refreshInstances() {
        const s = sharedState();
        let ok = true;
        try {
            const list = await call('list_instances');
            const byIdMap = {};
            const ids = new Set();
            for (const info of Array.isArray(list) ? list : []) {
                if (!info || typeof info.id !== 'string')
                    continue;
                byIdMap[info.id] = info;
                ids.add(info.id);
            }
            s.instanceById = byIdMap;
            s.instances = ids;
        } catch (error) {
            console.error('list_instances failed:', error);
            s.instanceById = {};
            s.instances = new Set();
            ok = false;
        }
        showInstalledCount(ok ? s.instances.size : null);
        return ok;
    }

    function resolvePackInstanceId(pack) {
        const s = sharedState();
        if (!pack || !s || !(s.instances instanceof Set))
            return null;
        if (s.instances.has(pack.id))
            return pack.id;
        const alias = typeof pack.instance_id === 'string' ? pack.instance_id.trim() : '';
        if (alias !== '' && s.instances.has(alias))
            return alias;
        if (typeof pack.name === 'string' && pack.name !== '') {
            for (const id of s.instances) {
                if (s.instanceById[id] && s.instanceById[id].name === pack.name)
                    return id;
            }
        }
        return null;
    }

    function findPack(id) {
        const s = sharedState();
        return (s && Array.isArray(s.packs) ? s.packs : []).find((p) => p && p.id === id) || null;
    }

    // ---- home page ----

    let statusTimer = null;
    let statusSeq = 0;

    function statusLine() {
        return byId('heroServerStatus');
    }

    function hideStatus() {
        const line = statusLine();
        if (!line)
            return;
        line.classList.add('hidden');
        line.setAttribute('data-state', 'hidden');
        line.replaceChildren();
    }

    function drawStatus(stateName, parts) {
        const line = statusLine();
        if (!line)
            return;
        const markup = parts.map((p) => `<span class="hero-server-status-part">${esc(p)}</span>`)
            .join('<span class="hero-server-status-sep">·</span>');
        line.classList.remove('hidden');
        // The poll draws the same line again and again: an unchanged one is left as it is.
        if (line.getAttribute('data-state') === stateName && line.innerHTML === markup)
            return;
        line.setAttribute('data-state', stateName);
        line.innerHTML = markup;
    }

    function playersText(status) {
        const online = Number(status.players_online) || 0;
        const max = Number(status.players_max) || 0;
        if (max > 0)
            return `${online}/${max} jogadores`;
        return `${online} ${online === 1 ? 'jogador' : 'jogadores'}`;
    }

    function drawStatusAnswer(status) {
        const name = text(status && status.name).trim() || 'Servidor';
        if (!status || status.online !== true)
            drawStatus('offline', [name, 'Offline']);
        else if (status.whitelist === true)
            drawStatus('maintenance', [name, 'Manutenção']);
        else
            drawStatus('online', [name, 'Online', playersText(status)]);
    }

    // The shell's card sync redraws the play button, the action progress and the update marks.
    function afterStatus() {
        try {
            shell.updatePackCardsRunningState();
        } catch (error) {
            console.error('updatePackCardsRunningState failed:', error);
        }
    }

    async function refreshStatus(packId) {
        const seq = ++statusSeq;
        drawStatus('checking', ['Verificando servidor…']);
        try {
            const status = await call('get_server_status', { packId });
            if (seq !== statusSeq)
                return;
            drawStatusAnswer(status);
        } catch (error) {
            if (seq !== statusSeq)
                return;
            console.warn('get_server_status failed:', error);
            hideStatus();
        }
        afterStatus();
    }

    function stopStatusPoll() {
        if (statusTimer !== null) {
            clearInterval(statusTimer);
            statusTimer = null;
        }
        // An answer still on its way belongs to the poll that ended.
        statusSeq++;
    }

    function startStatusPoll(packId) {
        stopStatusPoll();
        if (!packId)
            return;
        refreshStatus(packId);
        statusTimer = setInterval(() => refreshStatus(packId), STATUS_POLL_MS);
    }

    function showHeroButton(btn, shown) {
        if (!btn)
            return;
        btn.style.display = shown ? '' : 'none';
        btn.disabled = !shown;
    }

    function selectPack(id) {
        const s = sharedState();
        s.selectedPack = id;
        const pack = findPack(id);
        if (!pack) {
            stopStatusPoll();
            hideStatus();
            return;
        }
        const installed = resolvePackInstanceId(pack) !== null;
        const label = byId('heroTopLabel');
        if (label)
            label.textContent = installed ? 'PRONTO PARA JOGAR' : 'PRONTO PARA INSTALAR';
        const subtitle = byId('heroSubtitle');
        if (subtitle)
            subtitle.textContent = '';
        const play = byId('heroPlayBtn');
        showHeroButton(play, installed);
        if (play && installed && !play.classList.contains('loading-bar-btn'))
            play.textContent = 'JOGAR AGORA';
        showHeroButton(byId('heroInstallBtn'), !installed);
        startStatusPoll(id);
    }

    async function refreshHome() {
        await Promise.all([refreshManifest(), refreshInstances()]);
        const s = sharedState();
        if ((s.selectedPack === null || s.selectedPack === undefined) && s.packs.length > 0)
            selectPack(s.packs[0].id);
        else if (s.selectedPack !== null && s.selectedPack !== undefined)
            selectPack(s.selectedPack);
        drawHomeNews();
    }

    // ---- launch and pack actions (other scripts) ----

    function showActionError(error, fallbackTitle) {
        if (shell.has('showLaunchError'))
            shell.showLaunchError(error, { fallbackTitle });
        else
            console.error(`${fallbackTitle}:`, error);
    }

    // The launch script owns launchPack and stopPack; until it is there the buttons still reach the
    // back end, so the player sees its answer instead of nothing.
    function launch(packId) {
        if (launchFeature.has('launchPack'))
            return launchFeature.launchPack(packId);
        return call('launch_instance', { packId }).catch((error) => showActionError(error, 'Erro ao iniciar'));
    }

    function stop(packId) {
        if (launchFeature.has('stopPack'))
            return launchFeature.stopPack(packId);
        return call('stop_instance', { packId }).then(
            () => refreshMarketplace(),
            (error) => showActionError(error, 'Erro ao parar'),
        );
    }

    function packAction(name, packId) {
        if (packSettings.has(name))
            return packSettings[name](packId);
        console.error(`${name} não está disponível.`);
        return undefined;
    }

    function heroPackIds() {
        const s = sharedState();
        const pack = findPack(s.selectedPack);
        return { selected: s.selectedPack, instance: pack ? resolvePackInstanceId(pack) : null };
    }

    // ---- packs page ----

    function closePackMenus(except) {
        for (const menu of document.querySelectorAll('.pack-menu.open')) {
            if (menu !== except)
                menu.classList.remove('open');
        }
    }

    function packCardHtml(pack) {
        const s = sharedState();
        const instanceId = resolvePackInstanceId(pack);
        const installed = instanceId !== null;
        const running = s.runningPackId !== null && s.runningPackId !== undefined
            && (s.runningPackId === instanceId || s.runningPackId === pack.id);
        const actionId = esc(installed ? instanceId : pack.id);
        const classes = ['pack-card'];
        if (running)
            classes.push('running');
        if (!installed)
            classes.push('not-installed');
        let actions;
        if (installed) {
            actions = `
                <button type="button" class="pack-console-btn${running ? '' : ' hidden'}" data-pack-id="${actionId}" title="Abrir Console">Console</button>
                <button type="button" class="pack-stop-btn${running ? '' : ' hidden'}" data-pack-id="${actionId}">Parar</button>
                <button type="button" class="pack-play-btn${running ? ' hidden' : ''}" data-pack-id="${actionId}">Jogar</button>
                <div class="pack-menu">
                    <button type="button" class="pack-menu-btn" title="Mais opções" aria-label="Mais opções">⋮</button>
                    <div class="pack-menu-list">
                        <button type="button" class="pack-folder-btn" data-pack-id="${actionId}">Abrir pasta do modpack</button>
                        <button type="button" class="pack-settings-btn" data-pack-id="${actionId}">Configurações</button>
                        <button type="button" class="pack-reinstall-btn" data-pack-id="${actionId}"${running ? ' disabled title="Pare o modpack antes de reinstalar"' : ''}>Reinstalar</button>
                        <button type="button" class="pack-delete-btn" data-pack-id="${actionId}"${running ? ' disabled title="Pare o modpack antes de excluir"' : ''}>Excluir</button>
                    </div>
                </div>`;
        } else {
            actions = `<button type="button" class="pack-install-btn" data-pack-id="${esc(pack.id)}">Instalar</button>`;
        }
        return `
            <div class="${classes.join(' ')}" data-pack-id="${esc(pack.id)}">
                <div class="pack-card-title">${esc(pack.name)}</div>
                <span class="pack-card-version">v${esc(pack.version)}</span>
                ${running ? '<span class="pack-card-badge">Em execução</span>' : ''}
                <p class="pack-card-changelog">${esc(pack.changelog)}</p>
                <div class="pack-card-actions">${actions}</div>
            </div>`;
    }

    const CARD_BUTTONS = [
        ['.pack-install-btn', (id) => packAction('installPack', id)],
        ['.pack-reinstall-btn', (id) => packAction('reinstallPack', id)],
        ['.pack-settings-btn', (id) => packAction('openPackSettings', id)],
        ['.pack-delete-btn', (id) => packAction('deletePack', id)],
        ['.pack-play-btn', (id) => launch(id)],
        ['.pack-stop-btn', (id) => stop(id)],
        ['.pack-console-btn', (id) => call('open_console', { packId: id }).catch((e) => console.error('open_console failed:', e))],
        ['.pack-folder-btn', (id) => call('open_pack_folder', { packId: id }).catch((e) => showModal('Erro', errorText(e)))],
    ];

    function bindCards(grid) {
        for (const [selector, action] of CARD_BUTTONS) {
            for (const btn of grid.querySelectorAll(selector)) {
                btn.addEventListener('click', () => {
                    if (btn.closest('.pack-menu'))
                        closePackMenus(null);
                    action(btn.getAttribute('data-pack-id'));
                });
            }
        }
        for (const btn of grid.querySelectorAll('.pack-menu-btn')) {
            btn.addEventListener('click', (event) => {
                event.stopPropagation();
                const menu = btn.closest('.pack-menu');
                const wasOpen = menu.classList.contains('open');
                closePackMenus(null);
                if (!wasOpen)
                    menu.classList.add('open');
            });
        }
    }

    async function refreshMarketplace() {
        const sync = shell.has('syncRunningInstances') ? Promise.resolve(shell.syncRunningInstances()).catch(() => {}) : null;
        await Promise.all([refreshInstances(), sync]);
        await refreshManifest();
        const grid = byId('packGrid');
        if (!grid)
            return;
        const s = sharedState();
        if (s.packs.length === 0) {
            grid.innerHTML = '<div class="loading">Nenhum modpack disponível</div>';
            return;
        }
        grid.innerHTML = s.packs.map(packCardHtml).join('');
        shell.updatePackCardsRunningState();
        bindCards(grid);
    }

    // ---- news ----

    function formatNewsDate(value) {
        const raw = text(value).trim();
        if (raw === '')
            return '';
        let m = /^(\d{4})-(\d{2})-(\d{2})[\sT](\d{2}):(\d{2})/.exec(raw);
        if (m)
            return `${m[3]}/${m[2]}/${m[1]} ${m[4]}:${m[5]}`;
        m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(raw);
        if (m)
            return `${m[3]}/${m[2]}/${m[1]}`;
        return raw;
    }

    function linesOf(value) {
        return text(value).split(/\r\n|\r|\n/).map((l) => l.trim()).filter((l) => l !== '');
    }

    function normalizeNewsItem(item) {
        const entry = {
            id: text(item?.id),
            title: text(item?.title),
            summary: text(item?.summary),
            body: text(item?.body),
            date: text(item?.date),
            version: text(item?.version),
            kind: text(item?.kind) || 'announcement',
        };
        const own = Array.isArray(item?.changes) ? item.changes.map(text) : [];
        entry.ownChanges = own.length > 0;
        entry.changes = entry.ownChanges ? own : linesOf(entry.body !== '' ? entry.body : entry.summary);
        return entry;
    }

    function displayMap() {
        if (!window._newsDisplayItems || typeof window._newsDisplayItems !== 'object')
            window._newsDisplayItems = {};
        return window._newsDisplayItems;
    }

    function kindOf(entry) {
        return normalizeNewsKind(entry.kind);
    }

    function accentOf(kind) {
        return getNewsTypeColor(kind);
    }

    function titleOf(entry) {
        return entry.title !== '' ? entry.title : `VERSION ${entry.version} CHANGELOG`;
    }

    function newsCardHtml(entry, compact) {
        const kind = kindOf(entry);
        const summary = entry.summary.trim();
        return `
            <article class="news-card news-card-${kind}${compact ? ' news-card-compact' : ''}" data-tone="${kind}" style="--news-post-modal-accent: ${esc(accentOf(kind))}">
                <div class="news-card-meta">
                    <span class="news-card-badge">${KIND_LABELS[kind]}</span>
                    ${entry.version !== '' ? `<span class="news-card-version">v${esc(entry.version)}</span>` : ''}
                    <span class="news-card-date">${esc(formatNewsDate(entry.date))}</span>
                </div>
                <h3 class="news-card-title">${esc(titleOf(entry))}</h3>
                ${summary !== '' ? `<p class="news-card-summary">${esc(summary)}</p>` : ''}
                <div class="news-card-footer">
                    <span class="news-card-author"><img src="assets/logo.png" alt="">Equipe VTX</span>
                    <button type="button" class="btn-secondary news-card-open" data-news-id="${esc(entry.id)}">Abrir post</button>
                </div>
            </article>`;
    }

    function fillNewsList(list, entries, compact) {
        if (!list)
            return;
        const map = displayMap();
        for (const entry of entries)
            map[entry.id] = entry;
        if (entries.length === 0) {
            list.innerHTML = '<div class="loading">Nenhuma notícia disponível</div>';
            return;
        }
        list.innerHTML = entries.map((e) => newsCardHtml(e, compact)).join('');
        for (const btn of list.querySelectorAll('.news-card-open'))
            btn.addEventListener('click', () => openNewsPost(btn.getAttribute('data-news-id')));
    }

    function normalizedNews() {
        const s = sharedState();
        return (Array.isArray(s.news) ? s.news : []).map(normalizeNewsItem);
    }

    // Draws the home list from the catalogue already in `state`.
    function drawHomeNews() {
        const list = byId('homeNewsList');
        try {
            fillNewsList(list, normalizedNews().slice(0, HOME_NEWS_COUNT), true);
        } catch (error) {
            console.error('refreshHomeNews failed:', error);
            if (list)
                list.innerHTML = '<div class="loading">Não foi possível carregar notícias.</div>';
        }
    }

    async function refreshHomeNews() {
        await refreshManifest();
        drawHomeNews();
    }

    async function refreshNews() {
        await refreshManifest();
        const entries = normalizedNews();
        const map = displayMap();
        for (const entry of entries)
            map[entry.id] = entry;
        fillNewsList(byId('newsFullList'), entries, false);
        fillNewsList(byId('homeNewsList'), entries.slice(0, HOME_NEWS_COUNT), true);
    }

    // ---- post dialog ----

    function changeBadge(change) {
        const lower = change.toLowerCase();
        if (['add', 'adicion', 'novo'].some((w) => lower.includes(w)))
            return { tone: 'added', label: 'ADDED' };
        if (['fix', 'corrig', 'resolv'].some((w) => lower.includes(w)))
            return { tone: 'fixed', label: 'FIXED' };
        if (['remov', 'del', 'desabilit', 'disable'].some((w) => lower.includes(w)))
            return { tone: 'removed', label: 'REMOVED' };
        return { tone: 'updated', label: 'UPDATED', hidden: true };
    }

    function changeListHtml(changes) {
        const rows = changes.map((change) => {
            const badge = changeBadge(change);
            const badgeHtml = badge.hidden ? '' : `<span class="news-change-badge">${badge.label}</span>`;
            return `<li class="news-change news-change-${badge.tone}">${badgeHtml}<span class="news-change-text">${esc(change.replace(CHANGE_PREFIX, ''))}</span></li>`;
        });
        return `<ul class="news-change-list">${rows.join('')}</ul>`;
    }

    function postBodyHtml(entry) {
        const body = entry.body.trim();
        if (body !== '')
            return newsSanitizer.has('sanitizeNewsBody') ? newsSanitizer.sanitizeNewsBody(body) : esc(body);
        if (entry.ownChanges)
            return changeListHtml(entry.changes);
        const summary = entry.summary.trim();
        if (summary !== '')
            return esc(summary);
        return 'Nenhum conteúdo adicional para este post.';
    }

    function openNewsPost(id) {
        const entry = displayMap()[id];
        if (!entry) {
            console.warn('openNewsPost: notícia não encontrada:', id);
            return;
        }
        const modal = byId('newsPostModal');
        if (!modal)
            return;
        const kind = kindOf(entry);
        const card = modal.querySelector('.news-post-card') || modal;
        applyNewsAccent(card, kind);
        card.setAttribute('data-tone', kind);
        byId('newsPostType').textContent = KIND_LABELS[kind];
        const version = byId('newsPostVersion');
        version.textContent = entry.version !== '' ? `v${entry.version}` : '';
        version.classList.toggle('hidden', entry.version === '');
        byId('newsPostDate').textContent = formatNewsDate(entry.date);
        byId('newsPostTitle').textContent = titleOf(entry);
        byId('newsPostBody').innerHTML = postBodyHtml(entry);
        modal.classList.remove('hidden');
        requestAnimationFrame(() => modal.classList.add('visible'));
    }

    function closeNewsPost() {
        const modal = byId('newsPostModal');
        if (!modal)
            return;
        modal.classList.remove('visible');
        modal.classList.add('hidden');
    }

    // ---- set-up at load ----

    const heroPlay = byId('heroPlayBtn');
    if (heroPlay) {
        heroPlay.addEventListener('click', () => {
            const ids = heroPackIds();
            if (ids.selected !== null && ids.selected !== undefined)
                launch(ids.instance || ids.selected);
        });
    }
    const heroInstall = byId('heroInstallBtn');
    if (heroInstall) {
        heroInstall.addEventListener('click', () => {
            const ids = heroPackIds();
            if (ids.selected !== null && ids.selected !== undefined)
                packAction('installPack', ids.selected);
        });
    }
    byId('homeNewsSeeAll')?.addEventListener('click', () => shell.switchPage('news'));
    const postModal = byId('newsPostModal');
    if (postModal) {
        postModal.addEventListener('click', (event) => {
            if (event.target === postModal)
                closeNewsPost();
        });
        byId('newsPostClose')?.addEventListener('click', closeNewsPost);
    }
    document.addEventListener('click', (event) => {
        if (!(event.target instanceof Element) || !event.target.closest('.pack-menu'))
            closePackMenus(null);
    });

    const exported = {
        refreshManifest,
        refreshInstances,
        resolvePackInstanceId,
        refreshHome,
        selectPack,
        refreshMarketplace,
        refreshNews,
        refreshHomeNews,
        openNewsPost,
        closeNewsPost,
        formatNewsDate,
        normalizeNewsItem,
    };
    window.VTX.exportModule('packs', exported);
})();
