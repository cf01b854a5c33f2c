/*
 * Shell of the main page: the title bar's window buttons, page navigation, the progress of a pack
 * action on its buttons (install, reinstall, launch, update restart), the progress overlay for
 * progress that arrives outside an action, the running state of the pack cards and of the home
 * page's play button, and install and launch errors put in words for players.
 *
 * The pack actions themselves live in the feature scripts; they meet the shell through four values
 * on window (activeLaunchPackId, activeLoadingPackId, activeLoadingState, packActionProgress) and
 * the operations below. Other features are reached through their modules (VTX.module), since
 * several of them load after this file or not at all; their failures are logged, never passed on.
 */
(function () {
    'use strict';

    const PAGES = ['home', 'marketplace', 'store', 'rewards', 'battle-pass', 'wallet-history', 'profile', 'news',
        'settings', 'pack-settings'];

    const STAGE_LABELS = {
        checking_modpack: 'Verificando...',
        fetching_manifest: 'Verificando...',
        syncing_modpack: 'Atualizando...',
        preparing_game: 'Preparando...',
        downloading_libraries: 'Preparando...',
        downloading_assets: 'Baixando recursos...',
        launching: 'Abrindo jogo...',
        launched: 'Jogo iniciado',
        done: 'Concluído',
        error: 'Não foi possível concluir',
    };
    const DEFAULT_STAGE_LABEL = 'Preparando...';

    // Tried in order; each pattern is matched against the error text without regard to case.
    const LAUNCH_ERROR_RULES = [
        {
            title: 'Atualização em andamento',
            patterns: [/status 40[34]/i, /recebendo uma atualiza/i, /publica[çc][ãa]o no servidor/i, /PackUpdatePending/i],
            message: 'Os arquivos da atualização ainda não estão disponíveis por completo. Aguarde um pouco e tente '
                + 'novamente aqui. Não é necessário reiniciar o launcher.',
            retryable: true,
        },
        {
            title: 'Conexão instável',
            patterns: ['sem dados por', 'timeout', 'timed out', 'conex', 'connection', 'network', 'sending request',
                'request failed', 'dns', 'tcp', 'certificate', 'travada'],
            message: 'O download do modpack foi interrompido pela conexão. Verifique sua internet e tente novamente.',
            retryable: true,
        },
        {
            title: 'Download incompleto',
            patterns: ['SHA-1', 'tamanho inesperado'],
            message: 'Um arquivo do modpack foi baixado incompleto ou corrompido. Tente novamente — o launcher vai '
                + 'refazer o download.',
            retryable: true,
        },
    ];

    // Progress that arrives this soon after a pack action ended is the tail of that action (events and
    // command answers travel apart); the action's own end already reported it.
    const ACTION_TAIL_MS = 2000;
    const OVERLAY_HIDE_DELAY_MS = 800;

    // ---- lookups of other scripts' values ----

    function sharedState() {
        return typeof state !== 'undefined' && state ? state : null;
    }

    // The other features, through their modules: a missing one makes its calls do nothing, and a
    // failure is logged, never passed on.
    const { packs, settingsPacks, miniAvatarSurfaces: avatars, packUpdates, friends, cosmetics, store, profile,
        skins, battlePass, rewards, progress, rights } = window.VTX.modules({ onFailure: window.VTX.logFailure });

    // ---- pack action state (the four shared values are described in core.js) ----

    let actionWasActive = false;
    let actionEndedAt = 0;

    function getActiveLaunchPackId() {
        return window.activeLoadingPackId || window.activeLaunchPackId || null;
    }

    // Notes when a pack action ends, whoever cleared it, so that its late events are recognised.
    function notePackActionState() {
        const active = getActiveLaunchPackId() !== null;
        if (actionWasActive && !active)
            actionEndedAt = Date.now();
        actionWasActive = active;
        return active;
    }

    function runningPackId() {
        const s = sharedState();
        return s ? s.runningPackId ?? null : null;
    }

    function setRunningPackId(id) {
        const s = sharedState();
        if (s)
            s.runningPackId = id ?? null;
    }

    function packList() {
        const s = sharedState();
        return s && Array.isArray(s.packs) ? s.packs : [];
    }

    function instanceIdOf(pack) {
        if (packs.has('resolvePackInstanceId'))
            return packs.resolvePackInstanceId(pack) ?? null;
        const s = sharedState();
        return s && s.instances instanceof Set && s.instances.has(pack.id) ? pack.id : null;
    }

    function firstWithPackId(className, packId) {
        for (const el of document.getElementsByClassName(className)) {
            if (el.getAttribute('data-pack-id') === packId)
                return el;
        }
        return null;
    }

    // The buttons that show the progress of an action of the pack `packId`.
    function packButtons(packId) {
        const buttons = [];
        const play = firstWithPackId('pack-play-btn', packId);
        const install = firstWithPackId('pack-install-btn', packId);
        if (play)
            buttons.push(play);
        if (install)
            buttons.push(install);
        const pack = packList().find((p) => p && (p.id === packId || instanceIdOf(p) === packId));
        const s = sharedState();
        if (pack && s && s.selectedPack === pack.id) {
            const hero = document.getElementById(instanceIdOf(pack) ? 'heroPlayBtn' : 'heroInstallBtn');
            if (hero)
                buttons.push(hero);
        }
        return buttons;
    }

    // ---- the progress form of a button ----

    function inProgressForm(btn) {
        return btn.classList.contains('loading-bar-btn') && btn.querySelector('.btn-text-msg') !== null;
    }

    function giveProgressForm(btn) {
        const fill = document.createElement('div');
        fill.className = 'btn-progress-fill';
        const text = document.createElement('span');
        text.className = 'btn-text';
        const msg = document.createElement('span');
        msg.className = 'btn-text-msg';
        const pct = document.createElement('span');
        pct.className = 'btn-text-pct';
        text.append(msg, ' ', pct);
        btn.replaceChildren(fill, text);
        btn.classList.add('loading-bar-btn');
    }

    function leaveProgressForm(btn) {
        btn.classList.remove('loading-bar-btn');
        btn.removeAttribute('aria-busy');
    }

    function stageLabel(stage) {
        return Object.prototype.hasOwnProperty.call(STAGE_LABELS, stage) ? STAGE_LABELS[stage] : DEFAULT_STAGE_LABEL;
    }

    function clampPercent(value) {
        const n = Number(value);
        if (value === null || value === undefined || !Number.isFinite(n))
            return 0;
        return Math.min(100, Math.max(0, n));
    }

    // The label and the percentage (null when none is shown) of one progress report.
    function describeProgress(progress) {
        const stage = progress.stage;
        const percent = clampPercent(progress.percent);
        const message = progress.message === null || progress.message === undefined ? '' : String(progress.message);
        let label = stageLabel(stage);
        if (stage === 'syncing_modpack' && percent < 8)
            label = 'Verificando...';
        if (message.toLowerCase().includes('tentando'))
            label = 'Tentando novamente...';
        if (stage === 'syncing_modpack' && percent === 100)
            label = 'Atualizado';
        const shown = stage === 'syncing_modpack' && percent >= 8 && percent < 100 ? percent : null;
        return { label, percent, shown, message };
    }

    function renderPackActionProgress() {
        notePackActionState();
        const packId = getActiveLaunchPackId();
        const progress = window.packActionProgress;
        const loading = window.activeLoadingState;
        if (!packId || !progress || !loading || packId === runningPackId())
            return;
        if (!Array.isArray(loading.targetBtns))
            loading.targetBtns = [];
        const { label, shown, message } = describeProgress(progress);
        for (const btn of packButtons(packId)) {
            if (!loading.targetBtns.some((t) => t.btn === btn)) {
                loading.targetBtns.push({
                    btn,
                    html: btn.innerHTML,
                    title: btn.hasAttribute('title') ? btn.getAttribute('title') : null,
                    disabled: btn.disabled,
                });
            }
            if (!inProgressForm(btn))
                giveProgressForm(btn);
            btn.disabled = true;
            btn.setAttribute('aria-busy', 'true');
            btn.title = message || label;
            btn.querySelector('.btn-progress-fill').style.width = `${shown === null ? 0 : shown}%`;
            btn.querySelector('.btn-text-msg').textContent = label;
            btn.querySelector('.btn-text-pct').textContent = shown === null ? '' : `${Math.round(shown)}%`;
        }
    }

    function clearLaunchLoadingState(restoreText) {
        const loading = window.activeLoadingState;
        if (loading) {
            settingsPacks.clearActionLoading(loading, restoreText);
            window.activeLoadingState = null;
        }
        window.activeLoadingPackId = null;
        window.activeLaunchPackId = null;
        avatars.setHeroSkinLoading(false);
        updatePackCardsRunningState();
    }

    // ---- running state ----

    function updateHeroPlayButton() {
        const btn = document.getElementById('heroPlayBtn');
        if (!btn)
            return;
        const s = sharedState();
        const selected = s ? s.selectedPack ?? null : null;
        const pack = selected === null ? null : packList().find((p) => p && p.id === selected);
        const instanceId = pack ? instanceIdOf(pack) || selected : null;
        const running = instanceId !== null && instanceId === runningPackId();
        btn.classList.toggle('is-game-running', running);
        if (running) {
            if (inProgressForm(btn) || btn.classList.contains('loading-bar-btn')) {
                leaveProgressForm(btn);
                btn.replaceChildren();
            }
            btn.disabled = true;
            btn.textContent = 'JOGO ABERTO';
            return;
        }
        btn.disabled = instanceId === null || getActiveLaunchPackId() !== null;
        if (!inProgressForm(btn))
            btn.textContent = 'JOGAR AGORA';
    }

    function updatePackCardsRunningState() {
        const active = notePackActionState();
        const running = runningPackId();
        for (const card of document.getElementsByClassName('pack-card')) {
            const play = card.querySelector('.pack-play-btn');
            const stop = card.querySelector('.pack-stop-btn');
            const consoleBtn = card.querySelector('.pack-console-btn');
            const reinstall = card.querySelector('.pack-reinstall-btn');
            const remove = card.querySelector('.pack-delete-btn');
            const packId = (play && play.getAttribute('data-pack-id'))
                || (stop && stop.getAttribute('data-pack-id'))
                || (reinstall && reinstall.getAttribute('data-pack-id'))
                || null;
            const isRunning = packId !== null && packId === running;
            card.classList.toggle('is-running', isRunning);
            if (play)
                play.classList.toggle('hidden', isRunning);
            if (stop)
                stop.classList.toggle('hidden', !isRunning);
            if (consoleBtn)
                consoleBtn.classList.toggle('hidden', !isRunning);
            if (reinstall) {
                reinstall.disabled = isRunning || active;
                reinstall.title = isRunning ? 'Pare o modpack antes de reinstalar' : '';
            }
            if (remove) {
                remove.disabled = isRunning || active;
                remove.title = isRunning ? 'Pare o modpack antes de excluir' : '';
            }
            if (play && isRunning && play.classList.contains('loading-bar-btn')) {
                leaveProgressForm(play);
                play.textContent = 'Jogar';
            }
        }
        updateHeroPlayButton();
        renderPackActionProgress();
        packUpdates.renderPackUpdates();
    }

    function syncRunningInstances() {
        return window.bridgeInvoke('get_running_instances').then(
            (list) => {
                setRunningPackId(Array.isArray(list) && list.length > 0 ? list[0] : null);
                updatePackCardsRunningState();
            },
            (error) => {
                console.error('get_running_instances failed:', error);
                setRunningPackId(null);
            },
        );
    }

    // ---- install and launch errors ----

    function errorText(error) {
        return window.VTX.errorText(error).trim();
    }

    function ruleMatches(rule, text) {
        const lower = text.toLowerCase();
        return rule.patterns.some((p) => (p instanceof RegExp ? p.test(text) : lower.includes(p.toLowerCase())));
    }

    function describeLaunchError(error, fallbackTitle = 'Erro ao iniciar') {
        const text = errorText(error);
        const rule = text ? LAUNCH_ERROR_RULES.find((r) => ruleMatches(r, text)) : undefined;
        if (rule)
            return { title: rule.title, message: rule.message, retryable: rule.retryable };
        return { title: fallbackTitle, message: text, retryable: false };
    }

    function showLaunchError(error, options = {}) {
        const opts = options || {};
        const described = describeLaunchError(error, opts.fallbackTitle);
        if (described.retryable && typeof opts.onRetry === 'function') {
            showActionModal(described.title, described.message, {
                actionLabel: 'Tentar novamente',
                closeLabel: 'Fechar',
                onAction: opts.onRetry,
            });
            return;
        }
        showModal(described.title, described.message);
    }

    // ---- progress overlay ----

    const overlayTitleText = (() => {
        const title = document.getElementById('progressTitle');
        return title ? title.textContent : '';
    })();
    let overlayHideTimer = null;

    function cancelOverlayHide() {
        if (overlayHideTimer !== null) {
            clearTimeout(overlayHideTimer);
            overlayHideTimer = null;
        }
    }

    function setProgress(percent, message) {
        const fill = document.getElementById('progressBarFill');
        const text = document.getElementById('progressMessage');
        if (fill)
            fill.style.width = `${clampPercent(percent)}%`;
        if (text)
            text.textContent = message === null || message === undefined ? '' : String(message);
    }

    function showProgress() {
        cancelOverlayHide();
        const overlay = document.getElementById('progressOverlay');
        if (overlay)
            overlay.classList.remove('hidden');
    }

    function hideProgress() {
        cancelOverlayHide();
        const overlay = document.getElementById('progressOverlay');
        if (overlay)
            overlay.classList.add('hidden');
    }

    // Progress of an install or launch that no action of this page is showing (an update restart asked
    // for by the game, an action of another window): shown on the overlay.
    function showProgressOutsideAction(payload) {
        const stage = payload.stage;
        const terminal = stage === 'done' || stage === 'error' || stage === 'launched';
        const title = document.getElementById('progressTitle');
        const closeBtn = document.getElementById('progressCloseBtn');
        let message = payload.message;
        if (stage === 'error') {
            const described = describeLaunchError(payload.message);
            message = described.message;
            if (title)
                title.textContent = described.title;
        } else if (title) {
            title.textContent = overlayTitleText;
        }
        showProgress();
        setProgress(payload.percent, message);
        if (closeBtn)
            closeBtn.classList.toggle('hidden', !terminal);
        if (stage === 'done' || stage === 'error') {
            const s = sharedState();
            if (s)
                s.installing = false;
        }
        if (stage === 'done' || stage === 'launched')
            overlayHideTimer = setTimeout(hideProgress, OVERLAY_HIDE_DELAY_MS);
        if (stage === 'done') {
            packs.refreshInstances();
            packs.refreshMarketplace();
        }
    }

    function onInstallProgress(event) {
        const payload = event && event.payload && typeof event.payload === 'object' ? event.payload : {};
        const progress = { stage: payload.stage, percent: payload.percent, message: payload.message };
        if (notePackActionState()) {
            window.packActionProgress = progress;
            renderPackActionProgress();
            return;
        }
        if (Date.now() - actionEndedAt < ACTION_TAIL_MS)
            return;
        showProgressOutsideAction(progress);
    }

    function packIdOf(event) {
        const payload = event && event.payload;
        const id = payload && typeof payload === 'object' ? payload.packId : null;
        return id === undefined || id === null || id === '' ? null : String(id);
    }

    function onInstanceStarted(event) {
        const packId = packIdOf(event);
        if (packId === null)
            return;
        setRunningPackId(packId);
        updatePackCardsRunningState();
    }

    function onInstanceStopped(event) {
        const packId = packIdOf(event);
        if (packId === null || packId === runningPackId())
            setRunningPackId(null);
        updatePackCardsRunningState();
    }

    // ---- navigation ----

    const PAGE_REFRESHERS = {
        home: () => {
            packs.refreshHome();
            friends.refreshFriends();
            cosmetics.applySelfNickColor(window.vtxCurrentPlayer);
            progress.bindHomeXpPopover();
        },
        marketplace: () => packs.refreshMarketplace(),
        store: () => store.renderMarket(),
        'wallet-history': () => store.renderWalletHistory(),
        news: () => packs.refreshNews(),
        profile: () => {
            profile.refreshProfile();
            cosmetics.bindNickColorPicker();
            rights.updateNickColorEditVisibility();
            skins.startProfileNpcMessageCycle();
        },
        settings: () => settingsPacks.refreshSettings(),
    };

    function switchPage(page) {
        const name = String(page);
        if (!PAGES.includes(name)) {
            console.error('switchPage: página desconhecida:', page);
            return;
        }
        const prevPage = document.body.getAttribute('data-page');
        const highlighted = name === 'pack-settings' ? 'marketplace' : name;
        for (const btn of document.querySelectorAll('.nav-btn'))
            btn.classList.toggle('active', btn.getAttribute('data-page') === highlighted);
        for (const section of document.querySelectorAll('.page'))
            section.classList.toggle('active', section.id === `page-${name}`);
        document.body.setAttribute('data-page', name);

        if (name === 'battle-pass')
            battlePass.renderBattlePassPage();
        if (name === 'rewards')
            rewards.refreshRewards({ silent: true });

        window.dispatchEvent(new CustomEvent('vtx:pagechange', { detail: { page: name, prevPage } }));

        const refresh = PAGE_REFRESHERS[name];
        if (refresh)
            refresh();

        if (prevPage === 'pack-settings' && name !== 'pack-settings') {
            settingsPacks.cancelPackSave();
            settingsPacks.savePackSettingsAuto();
        }
    }

    // ---- set-up at load ----

    function bindWindowButton(id, command) {
        const btn = document.getElementById(id);
        if (!btn)
            return;
        btn.addEventListener('click', () => {
            window.bridgeInvoke(command).catch((error) => console.error(`${command} failed:`, error));
        });
    }

    bindWindowButton('btnMinimize', 'minimize_window');
    bindWindowButton('btnMaximize', 'maximize_window');
    bindWindowButton('btnClose', 'close_window');

    for (const btn of document.querySelectorAll('.nav-btn')) {
        btn.addEventListener('click', () => {
            const page = btn.getAttribute('data-page');
            if (page)
                switchPage(page);
        });
    }

    const closeBtn = document.getElementById('progressCloseBtn');
    if (closeBtn)
        closeBtn.addEventListener('click', hideProgress);

    {
        const subscribe = (event, handler) => {
            Promise.resolve()
                .then(() => window.listen(event, handler))
                .catch((error) => console.error(`listen ${event} failed:`, error));
        };
        subscribe('install_progress', onInstallProgress);
        subscribe('instance_started', onInstanceStarted);
        subscribe('instance_stopped', onInstanceStopped);
    }

    const exported = {
        LAUNCH_ERROR_RULES,
        switchPage,
        getActiveLaunchPackId,
        renderPackActionProgress,
        clearLaunchLoadingState,
        updatePackCardsRunningState,
        syncRunningInstances,
        describeLaunchError,
        showLaunchError,
        setProgress,
        hideProgress,
    };
    window.VTX.exportModule('shell', exported);
})();
