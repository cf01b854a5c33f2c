/*
 * The sign-in screen and the switch between the signed-out and the signed-in launcher: the sign-in,
 * registration and recovery panes, the two-factor dialog, the Google button, the signed-in player's
 * record handed to its owner (the module `player`) and applied to the places of the shell this
 * script draws, its re-reads, the background session renewal and the sign-out. The balance and
 * the nick style are the store's and the cosmetics' views, which follow the owner's notice.
 *
 * Every way into or out of the signed-in state ends in `refreshAuthUI`, which decides from the stored
 * session alone; the panes never switch the state themselves. Operations of other scripts are looked
 * up when they are called and skipped when missing.
 */
(function () {
    'use strict';

    const SIGNED_IN_SIZE = { width: 1280, height: 800, center: true, resizable: true, maximizable: true };
    const SIGNED_OUT_SIZE = { width: 460, height: 720, center: true, resizable: false, maximizable: false };
    const RENEWAL_PERIOD_MS = 5 * 60 * 1000;
    const RENEWAL_JITTER_MS = 30 * 1000;
    const LONG_ABSENCE_MS = 10 * 60 * 1000;
    const GOOGLE_POLL_MS = 2000;
    const GOOGLE_POLL_LIMIT = 150;
    const REMEMBER_EMAIL_KEY = 'vtx_remember_email';
    const REMEMBER_PASSWORD_KEY = 'vtx_remember_password';
    const FILL_IN = 'Preencha os dados para continuar.';

    window._vtxShellWindowReady = false;

    const period = vtxPeriod;
    const el = vtxElement;
    const setText = vtxSetText;
    const errorText = window.VTX.errorText;
    const invoke = window.bridgeInvoke;
    // The features these views call, through their modules: a missing one makes its calls do
    // nothing, and a failure is logged, never passed on.
    const { admin, miniAvatarSurfaces: avatarSurfaces, chat, cosmetics, friends, gifts, packs, progress, realtime,
        rewards, rights, shell, store } = window.VTX.modules({ onFailure: window.VTX.logFailure });
    const players = window.VTX.module('player');

    function guarded(label, step) {
        try {
            step();
        } catch (error) {
            console.error(`[auth] ${label}:`, error);
        }
    }

    function isUsable(player) {
        return Boolean(player) && typeof player === 'object' &&
            [player.id, player.uuid, player.username].some((v) => v !== null && v !== undefined && v !== '');
    }

    function storage() {
        try {
            return window.localStorage;
        } catch (_) {
            return null;
        }
    }

    // ── Applying the player ─────────────────────────────────────────────────────────────────────

    function setAvatar(id, player) {
        const host = el(id);
        if (host)
            avatarSurfaces.setPlayerAvatarEl(host, player ? player.uuid : null, player ? player.username : null);
    }

    function cashOf(player) {
        const cash = Number(player.cash);
        return Number.isFinite(cash) ? cash : 0;
    }

    // The balance's views follow the owner's notice; without the store bundle its balance line
    // is written here.
    function showCashWithoutStore(player) {
        if (store.has('updateCashDisplays'))
            return;
        const balance = el('storeCashBalance');
        if (balance && friends.has('formatCashBalance'))
            balance.textContent = friends.formatCashBalance(player.cash);
    }

    function applySecurityRows(player) {
        setText('twoFactorStatus', player.totp_enabled === true ? 'Ativado' : 'Desativado');
        setText('btnToggle2FA', player.totp_enabled === true ? 'Desativar' : 'Ativar');
        const linked = player.google_id !== null && player.google_id !== undefined && player.google_id !== '';
        setText('googleStatus', linked ? 'Vinculado' : 'Não vinculado');
        setText('btnToggleGoogle', linked ? 'Desvincular' : 'Vincular');
        showPlayerSecurityLevel(player);
        setText('statsPlaytime', formatPlaytime(player.total_playtime_seconds));
    }

    function applyCurrentPlayerSnapshot(player, options) {
        if (!isUsable(player))
            return null;
        const opts = options || {};
        const previous = players.currentPlayer();
        const record = opts.replace || !previous ? { ...player } : { ...previous, ...player };
        record.cash = cashOf(record);
        const avatars = opts.refreshAvatars !== false;

        // The cards shown and the nicks' plain text first: the nick style and the balance, drawn
        // on the owner's notice, go over them.
        guarded('nicks', () => {
            el('profileCardLogged')?.classList.remove('hidden');
            el('titlebarWallet')?.classList.remove('hidden');
            for (const id of ['profileNick', 'homeProfileNick', 'walletName'])
                setText(id, record.username ?? '');
        });
        players.replacePlayer(record, opts.reason || 'snapshot');

        guarded('profile card', () => {
            setText('profileUuid', record.uuid ?? '');
            if (avatars)
                setAvatar('profileAvatar', record);
        });
        guarded('home profile', () => {
            const badges = renderPlayerBadgesHtml(record.badges || [], { variant: 'discord' });
            for (const id of ['profileBadges', 'homeProfileBadges']) {
                const host = el(id);
                if (host)
                    host.innerHTML = badges;
            }
            if (avatars) {
                setAvatar('homeProfileAvatar', record);
                avatarSurfaces.setHeroSkinFigure(record.uuid);
            }
            progress.updateHomeProfileStats(record);
        });
        guarded('cash', () => showCashWithoutStore(record));
        guarded('wallet', () => {
            if (avatars && el('titlebarWallet'))
                setAvatar('walletAvatar', record);
        });
        guarded('security', () => applySecurityRows(record));
        guarded('rights', () => {
            rights.applyPlayerSecurityLevel(record);
            admin.updateAdminUI(record);
            admin.updateAdminNav(record);
            rights.updateNickColorEditVisibility();
        });
        guarded('rights again', () => {
            admin.updateAdminUI(players.currentPlayer());
            admin.updateAdminNav(players.currentPlayer());
        });
        if (opts.refreshCosmetics)
            cosmetics.refreshMyCosmetics(record.uuid);
        if (opts.refreshFriends)
            friends.refreshFriends();
        window.dispatchEvent(new CustomEvent('vtx:current_player_updated', {
            detail: { player: record, reason: opts.reason || 'snapshot' },
        }));
        return record;
    }

    function applyCurrentPlayerPatch(patch, options) {
        const current = players.currentPlayer();
        if (!current || !patch || typeof patch !== 'object')
            return null;
        const opts = { ...(options || {}) };
        opts.replace = false;
        opts.refreshAvatars = opts.refreshAvatars === true;
        return applyCurrentPlayerSnapshot({ ...current, ...patch }, opts);
    }

    // ── Player re-reads, folded together ────────────────────────────────────────────────────────

    let pendingSync = null;
    let runningSync = null;

    function mergeSyncOptions(options) {
        const opts = options || {};
        const next = pendingSync || { reason: null, refreshAvatars: false, refreshCosmetics: false, refreshFriends: false };
        if (opts.reason)
            next.reason = opts.reason;
        next.refreshAvatars = next.refreshAvatars || Boolean(opts.refreshAvatars);
        next.refreshCosmetics = next.refreshCosmetics || Boolean(opts.refreshCosmetics);
        next.refreshFriends = next.refreshFriends || Boolean(opts.refreshFriends);
        pendingSync = next;
    }

    function syncCurrentPlayerState(options) {
        mergeSyncOptions(options);
        if (runningSync)
            return runningSync;
        runningSync = (async () => {
            let last = players.currentPlayer();
            while (pendingSync) {
                const taken = pendingSync;
                pendingSync = null;
                try {
                    const player = await invoke('auth_refresh_me');
                    if (isUsable(player)) {
                        last = applyCurrentPlayerSnapshot(player, {
                            replace: true,
                            refreshAvatars: taken.refreshAvatars,
                            refreshCosmetics: taken.refreshCosmetics,
                            refreshFriends: taken.refreshFriends,
                            reason: taken.reason || 'realtime',
                        }) || last;
                    }
                } catch (error) {
                    console.warn('[auth] syncCurrentPlayerState:', error);
                }
            }
            return last;
        })().finally(() => {
            runningSync = null;
        });
        return runningSync;
    }

    // ── Background renewal ──────────────────────────────────────────────────────────────────────

    let renewalTimer = null;
    let renewalGeneration = 0;
    let hiddenSince = null;

    async function renewAndSync(reason) {
        try {
            await invoke('auth_refresh_session');
        } catch (_) {
            // The authenticated requests renew on their own after a 401.
            return;
        }
        try {
            await syncCurrentPlayerState({ reason });
        } catch (_) {
            // Logged by the sync itself.
        }
    }

    function stopRenewalLoop() {
        renewalGeneration += 1;
        if (renewalTimer !== null) {
            clearTimeout(renewalTimer);
            renewalTimer = null;
        }
    }

    function startRenewalLoop() {
        stopRenewalLoop();
        const generation = renewalGeneration;
        const tick = async () => {
            renewalTimer = null;
            await renewAndSync('periodic_fallback');
            if (generation !== renewalGeneration)
                return;
            const jitter = (Math.random() * 2 - 1) * RENEWAL_JITTER_MS;
            renewalTimer = setTimeout(tick, period(RENEWAL_PERIOD_MS + jitter));
        };
        tick();
    }

    document.addEventListener('visibilitychange', () => {
        if (document.hidden) {
            hiddenSince = Date.now();
            return;
        }
        const since = hiddenSince;
        hiddenSince = null;
        if (since !== null && Date.now() - since > period(LONG_ABSENCE_MS))
            renewAndSync('visibility_fallback');
    });

    // ── Signed-in shell and sign-in screen ──────────────────────────────────────────────────────

    async function resizeWindow(size) {
        try {
            await window.VTX.resizeWindow(size);
            return true;
        } catch (error) {
            console.warn('[auth] resize_window:', error);
            return false;
        }
    }

    async function openSignedInShell() {
        const frame = el('shell');
        if (!frame || frame.classList.contains('hidden') || window._vtxShellWindowReady !== true) {
            await resizeWindow(SIGNED_IN_SIZE);
            window._vtxShellWindowReady = true;
        }
        el('btnMaximize')?.classList.remove('hidden');
        el('loginScreen')?.classList.add('hidden');
        frame?.classList.remove('hidden');
    }

    async function startRealtimeChannel() {
        try {
            const session = await invoke('auth_get_session');
            if (session && session.access_token)
                await realtime.connectCentralWebSocket(session.access_token);
        } catch (error) {
            console.warn('[auth] real-time channel:', error);
        }
    }

    function applySignedInPlayer(player) {
        applyCurrentPlayerSnapshot(player, { replace: true, refreshAvatars: true, refreshCosmetics: true, reason: 'auth' });
        gifts.initGiftsInbox();
        friends.startFriendsPresenceLoop();
        startRenewalLoop();
        chat.startChatUnreadPoll();
        el('chatDock')?.classList.remove('hidden');
        chat.refreshChatConversations();
        startRealtimeChannel();
    }

    function refreshSignedInViews() {
        friends.refreshFriends();
        if (packs.has('refreshHome'))
            packs.refreshHome();
        else
            shell.switchPage('home');
        const page = document.body.getAttribute('data-page');
        if (page === 'store')
            store.renderMarketGrid();
        if (page === 'news')
            packs.refreshNews();
        rewards.refreshRewards();
    }

    // The form of the sign-in screen waits behind a spinner until the start-up's look for a stored
    // session has answered, so that a player who has one never sees it before the shell. The form
    // takes the spinner's place settled: the panes' fade-in is for a pane the player switches to or
    // a screen shown anew, and played here it would only hold the start-up's screen back.
    function showSignInForm() {
        el('loginPending')?.classList.add('hidden');
        const form = el('loginForm');
        if (!form || !form.classList.contains('hidden'))
            return;
        form.classList.remove('hidden');
        if (typeof form.getAnimations !== 'function')
            return;
        for (const animation of form.getAnimations({ subtree: true })) {
            if (Number.isFinite(animation.effect?.getComputedTiming().endTime))
                animation.finish();
        }
    }

    async function showLoginScreen() {
        // The screen is already up when the start-up finds no stored session; the player may be
        // typing into it by then.
        const alreadyShown = el('loginScreen')?.classList.contains('hidden') === false;
        showSignInForm();
        guarded('disconnect', () => realtime.disconnectCentralWebSocket());
        players.replacePlayer(null, 'signed_out');
        window._vtxShellWindowReady = false;
        admin.updateAdminUI(null);
        admin.updateAdminNav(null);
        friends.stopFriendsPresenceLoop();
        stopRenewalLoop();
        chat.resetChatUI();
        friends.clearFriendsUI();
        await resizeWindow(SIGNED_OUT_SIZE);

        el('btnMaximize')?.classList.add('hidden');
        el('loginScreen')?.classList.remove('hidden');
        // The chat belongs to the signed-in player: its button and window go with the shell.
        for (const id of ['shell', 'profileCardLogged', 'titlebarWallet', 'titlebarGifts', 'chatDock', 'chatPanel'])
            el(id)?.classList.add('hidden');
        gifts.closeGiftsDropdown();

        // A password typed for the last sign-in does not outlive it; what is being typed on the
        // screen already shown stays.
        const password = el('loginPassword');
        if (password && !alreadyShown)
            password.value = '';
        const remembered = storage()?.getItem(REMEMBER_EMAIL_KEY);
        if (remembered) {
            const email = el('loginEmail');
            const box = el('loginRemember');
            if (email && (!alreadyShown || !email.value))
                email.value = remembered;
            if (box)
                box.checked = true;
        }

        guarded('home reset', () => {
            setText('homeProfileNick', 'Visitante');
            setAvatar('homeProfileAvatar', null);
            const badges = el('homeProfileBadges');
            if (badges)
                badges.innerHTML = '';
            avatarSurfaces.setHeroSkinFigure(null);
            progress.updateHomeProfileStats(null);
        });
        guarded('cosmetics reset', () => {
            const worn = window.cosmeticsState;
            if (worn && worn.mine) {
                worn.mine.banner = null;
                worn.mine.frame = null;
                worn.mine.nameplate = null;
            }
            cosmetics.applyMyCosmeticsEverywhere();
        });
        rewards.resetRewards();
        window.securityLevel = 'bronze';
        window.securityLevelLabel = 'NÍVEL BRONZE';
        store.updateMarketPurchaseGate();

        // A Google sign-in under way, a pending Google registration and the last error belong to
        // the screen the player is using: only a screen shown anew starts clean.
        if (!alreadyShown) {
            resetGoogleButton();
            window.googleRegisterState = null;
            setText('loginError', '');
        }
    }

    // ── Restoring the sign-in state ─────────────────────────────────────────────────────────────

    const AUTH_FAILURE = /401|expirad|token|sessao|sessão|unauthorized/i;

    async function hydratePlayer(session) {
        let player = isUsable(session.player) ? session.player : null;
        try {
            const fresh = await invoke('auth_refresh_me');
            if (isUsable(fresh))
                player = fresh;
        } catch (error) {
            if (AUTH_FAILURE.test(errorText(error)) || !isUsable(session.player)) {
                try {
                    await invoke('auth_refresh_session');
                    const again = await invoke('auth_refresh_me');
                    if (isUsable(again))
                        player = again;
                } catch (retryError) {
                    console.warn('[auth] renovação da sessão falhou:', retryError);
                }
            }
        }
        return player;
    }

    // One attempt: true when it ended (signed in or on the sign-in screen), or when a newer run
    // took over; a rejection means it failed and the second attempt follows.
    async function restoreOnce(isCurrent) {
        const session = await invoke('auth_get_session');
        if (!isCurrent())
            return;
        if (!session) {
            await showLoginScreen();
            return;
        }
        const player = await hydratePlayer(session);
        if (!isCurrent())
            return;
        if (!player) {
            await showLoginScreen();
            return;
        }
        // The signed-in features are loaded now and are in place before the shell shows them.
        await window.VTX.loadSignedInBundles();
        if (!isCurrent())
            return;
        await openSignedInShell();
        if (!isCurrent())
            return;
        applySignedInPlayer(player);
        refreshSignedInViews();
    }

    let authChain = Promise.resolve();
    let authGeneration = 0;

    async function runRefreshAuthUI(generation) {
        const isCurrent = () => generation === authGeneration;
        try {
            await ensureCentralApiUrl();
        } catch (_) {
            // The address stays unknown; the commands resolve it themselves.
        }
        try {
            await restoreOnce(isCurrent);
        } catch (error) {
            console.warn('[auth] refreshAuthUI falhou; nova tentativa:', error);
            if (!isCurrent())
                return;
            try {
                await restoreOnce(isCurrent);
            } catch (again) {
                console.error('[auth] refreshAuthUI falhou de novo:', again);
                if (isCurrent())
                    await showLoginScreen().catch((e) => console.error('[auth] showLoginScreen:', e));
            }
        }
    }

    function refreshAuthUI() {
        const generation = ++authGeneration;
        authChain = authChain.then(() => runRefreshAuthUI(generation)).catch((error) => {
            console.error('[auth] refreshAuthUI:', error);
        });
        return authChain;
    }

    // ── Panes ───────────────────────────────────────────────────────────────────────────────────

    function showPane(name) {
        for (const node of document.querySelectorAll('#loginScreen .login-tab-btn, #loginScreen .login-tab-content'))
            node.classList.toggle('active', node.getAttribute('data-tab') === name);
        document.querySelector('#loginScreen .login-tabs')?.classList.toggle('hidden', name === 'forgot');
        for (const id of ['loginError', 'regError', 'forgotError', 'forgotSuccess'])
            setText(id, '');
    }

    // Runs a form request with its button disabled and relabelled; the label always comes back.
    async function withBusyButton(button, busyLabel, work) {
        if (!button || button.disabled)
            return;
        const label = button.textContent;
        button.disabled = true;
        button.textContent = busyLabel;
        try {
            await work();
        } finally {
            button.textContent = label;
            button.disabled = false;
        }
    }

    function value(id) {
        const node = el(id);
        return node ? String(node.value ?? '') : '';
    }

    function rememberSignIn(email) {
        const saved = storage();
        if (!saved)
            return;
        if (el('loginRemember')?.checked)
            saved.setItem(REMEMBER_EMAIL_KEY, email);
        else
            saved.removeItem(REMEMBER_EMAIL_KEY);
        saved.removeItem(REMEMBER_PASSWORD_KEY);
    }

    function namesTwoFactor(text) {
        return ['2FA_REQUIRED', 'TOTP', 'two-factor', 'two_factor'].some((mark) => text.includes(mark));
    }

    // E-mails are trimmed; passwords go as typed (a blank-only password is still refused here).
    function credentials() {
        return { email: value('loginEmail').trim(), password: value('loginPassword') };
    }

    function open2FADialog() {
        const code = el('modal2FALoginCode');
        const hint = el('modal2FALoginError');
        if (code)
            code.value = '';
        if (hint) {
            hint.textContent = '';
            hint.classList.add('hidden');
        }
        el('modal2FALogin')?.classList.remove('hidden');
        setTimeout(() => el('modal2FALoginCode')?.focus(), 100);
    }

    function close2FADialog() {
        el('modal2FALogin')?.classList.add('hidden');
        const code = el('modal2FALoginCode');
        if (code)
            code.value = '';
        const hint = el('modal2FALoginError');
        if (hint) {
            hint.textContent = '';
            hint.classList.add('hidden');
        }
    }

    function submitLogin() {
        const { email, password } = credentials();
        if (!email || !password.trim()) {
            setText('loginError', FILL_IN);
            return;
        }
        setText('loginError', '');
        withBusyButton(el('btnLoginSubmit'), 'Entrando...', async () => {
            try {
                await invoke('auth_login', { email, password, totpCode: null });
            } catch (error) {
                const text = errorText(error);
                if (namesTwoFactor(text))
                    open2FADialog();
                else if (text.includes('HTTP 422'))
                    setText('loginError', 'Dados inválidos. Verifique os campos e tente novamente.');
                else
                    setText('loginError', text);
                return;
            }
            rememberSignIn(email);
            await refreshAuthUI();
        });
    }

    function show2FAHint(text) {
        const hint = el('modal2FALoginError');
        if (!hint)
            return;
        hint.textContent = text;
        hint.classList.toggle('hidden', !text);
    }

    function submit2FALogin() {
        const code = value('modal2FALoginCode').trim();
        if (code.length < 6) {
            show2FAHint('Digite o código 2FA de 6 dígitos.');
            return;
        }
        const { email, password } = credentials();
        const button = el('modal2FALoginConfirm');
        if (!button || button.disabled)
            return;
        button.disabled = true;
        button.textContent = 'Verificando...';
        (async () => {
            try {
                await invoke('auth_login', { email, password, totpCode: code });
            } catch (error) {
                show2FAHint(errorText(error));
                const input = el('modal2FALoginCode');
                if (input) {
                    input.value = '';
                    input.focus();
                }
                return;
            }
            close2FADialog();
            rememberSignIn(email);
            await refreshAuthUI();
        })().finally(() => {
            button.disabled = false;
            button.textContent = 'Verificar';
        });
    }

    const EMAIL_SHAPE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

    // The e-mail of a pending Google registration stays read-only, also past the auto-fill guard,
    // which makes fields writable at their first focus.
    function setRegEmailLocked(locked) {
        const field = el('regEmail');
        if (!field)
            return;
        field.dataset.vtxLocked = locked ? '1' : '';
        if (locked)
            field.setAttribute('readonly', '');
        else
            field.removeAttribute('readonly');
    }

    el('regEmail')?.addEventListener('focus', (event) => {
        const field = event.target;
        if (field.dataset.vtxLocked === '1')
            queueMicrotask(() => field.setAttribute('readonly', ''));
    });

    function submitRegister() {
        const username = value('regUsername').trim();
        const email = value('regEmail').trim();
        const password = value('regPassword');
        const referrer = value('regReferrer').trim();
        const referrerNickname = referrer === '' ? null : referrer;
        const googleState = window.googleRegisterState;
        if (!username || !password.trim()) {
            setText('regError', FILL_IN);
            return;
        }
        if (!googleState) {
            if (!email) {
                setText('regError', FILL_IN);
                return;
            }
            if (!EMAIL_SHAPE.test(email)) {
                setText('regError', 'Email inválido. Verifique o formato.');
                return;
            }
        }
        setText('regError', '');
        withBusyButton(el('btnRegisterSubmit'), 'Criando conta...', async () => {
            try {
                if (googleState) {
                    await invoke('auth_google_register', { state: googleState, username, password, referrerNickname });
                    window.googleRegisterState = null;
                    setRegEmailLocked(false);
                } else {
                    await invoke('auth_register', { username, email, password, referrerNickname });
                }
            } catch (error) {
                const text = errorText(error);
                setText('regError', text.includes('HTTP 422')
                    ? 'Dados inválidos. Verifique se o e-mail está correto e as senhas/usuário têm tamanho adequado.'
                    : text);
                return;
            }
            await refreshAuthUI();
        });
    }

    function submitForgot() {
        const email = value('forgotEmail');
        if (!email) {
            setText('forgotError', 'Por favor, insira o seu e-mail.');
            return;
        }
        setText('forgotError', '');
        setText('forgotSuccess', '');
        withBusyButton(el('btnForgotSubmit'), 'Enviando...', async () => {
            try {
                await invoke('auth_forgot_password', { email });
                setText('forgotSuccess', 'E-mail de recuperação enviado! Verifique sua caixa de entrada.');
            } catch (error) {
                setText('forgotError', errorText(error));
            }
        });
    }

    // ── Google sign-in ──────────────────────────────────────────────────────────────────────────

    const google = {
        defaultContent: null,
        generation: 0,
        timer: null,
        attempts: 0,
        nonce: null,
        cleanup: null,
    };

    function googleButton() {
        return el('btnLoginGoogle');
    }

    function setGoogleWaiting(text) {
        const button = googleButton();
        if (!button)
            return;
        const spinner = document.createElement('span');
        spinner.className = 'spinner google-spinner';
        spinner.setAttribute('aria-hidden', 'true');
        button.replaceChildren(spinner, document.createTextNode(text));
    }

    // The Google loopback wake-up lives with the profile page's Google link.
    const googleLoopback = window.VTX.module('profile');

    function endGooglePolling() {
        google.generation += 1;
        if (google.timer !== null) {
            clearTimeout(google.timer);
            google.timer = null;
        }
        const cleanup = google.cleanup;
        google.cleanup = null;
        if (typeof cleanup === 'function') {
            try {
                cleanup();
            } catch (_) {
                // A wake-up that cannot be unregistered no longer has a poll to wake.
            }
        }
        if (google.nonce) {
            googleLoopback.cancelGoogleLoopback(google.nonce);
            google.nonce = null;
        }
    }

    function restoreGoogleButton(content) {
        const button = googleButton();
        if (!button)
            return;
        if (content)
            button.replaceChildren(...content.map((node) => node.cloneNode(true)));
        button.disabled = false;
    }

    function resetGoogleButton() {
        endGooglePolling();
        restoreGoogleButton(google.defaultContent);
    }

    function finishGoogle(content) {
        endGooglePolling();
        restoreGoogleButton(content);
    }

    function scheduleGooglePoll(generation, state, content, delay) {
        if (google.timer !== null)
            clearTimeout(google.timer);
        google.timer = setTimeout(() => {
            google.timer = null;
            pollGoogle(generation, state, content);
        }, delay);
    }

    async function pollGoogle(generation, state, content) {
        if (generation !== google.generation)
            return;
        google.attempts += 1;
        let answer;
        try {
            answer = await invoke('auth_google_login_poll', { state });
        } catch (error) {
            if (generation !== google.generation)
                return;
            const text = errorText(error);
            if (text.includes('Sessao expirada') || text.includes('Sessão expirada')) {
                finishGoogle(content);
                setText('loginError', 'Sessão Google expirou. Clique em "Entrar com Google" novamente.');
                return;
            }
            answer = null;
        }
        if (generation !== google.generation)
            return;
        if (answer && answer.completed === true) {
            finishGoogle(content);
            if (answer.error) {
                setText('loginError', String(answer.error));
            } else if (answer.needs_setup) {
                window.googleRegisterState = state;
                showPane('register');
                if (answer.google_email) {
                    const field = el('regEmail');
                    if (field)
                        field.value = String(answer.google_email);
                    setRegEmailLocked(true);
                }
                setText('regError', 'Complete seu cadastro com usuário e senha.');
            } else {
                await refreshAuthUI();
            }
            return;
        }
        if (google.attempts >= GOOGLE_POLL_LIMIT) {
            finishGoogle(content);
            setText('loginError', 'Tempo esgotado aguardando o Google. Conclua o login no navegador e tente de novo.');
            return;
        }
        scheduleGooglePoll(generation, state, content, period(GOOGLE_POLL_MS));
    }

    function startGooglePolling(state, content) {
        google.generation += 1;
        const generation = google.generation;
        google.attempts = 0;
        if (google.nonce && googleLoopback.has('registerGoogleWakeup')) {
            google.cleanup = googleLoopback.registerGoogleWakeup(google.nonce, () => {
                if (generation === google.generation)
                    scheduleGooglePoll(generation, state, content, 0);
            });
        }
        scheduleGooglePoll(generation, state, content, period(GOOGLE_POLL_MS));
    }

    async function startGoogleSignIn() {
        const button = googleButton();
        if (!button || button.disabled)
            return;
        button.disabled = true;
        const content = Array.from(button.childNodes, (node) => node.cloneNode(true));
        setGoogleWaiting(' Abrindo navegador...');
        setText('loginError', '');
        try {
            const loopback = (await googleLoopback.prepareGoogleLoopback()) ?? null;
            google.nonce = loopback && loopback.nonce ? String(loopback.nonce) : null;
            const answer = await invoke('auth_google_login_url', {
                callbackPort: loopback ? loopback.port ?? null : null,
                callbackNonce: loopback ? loopback.nonce ?? null : null,
            });
            await invoke('open_url', { url: answer.url });
            setGoogleWaiting(' Aguardando autenticação...');
            startGooglePolling(answer.state, content);
        } catch (error) {
            resetGoogleButton();
            setText('loginError', errorText(error));
        }
    }

    // ── Sign-out ────────────────────────────────────────────────────────────────────────────────

    // Nothing the signed-out player typed reaches the next one: every field of the sign-in screen
    // and of the two-factor dialog is emptied and the screen opens on the sign-in pane. Only a
    // sign-out does this; the screen shown at start-up keeps what is typed into it. The remembered
    // e-mail and its box come back from storage when the screen is shown.
    function clearSignInScreen() {
        close2FADialog();
        window.googleRegisterState = null;
        setRegEmailLocked(false);
        for (const field of document.querySelectorAll('#loginScreen input, #modal2FALogin input')) {
            if (field.type === 'checkbox' || field.type === 'radio')
                field.checked = false;
            else
                field.value = '';
        }
        showPane('login');
    }

    async function logout(quiet) {
        try {
            await invoke('auth_logout');
        } catch (error) {
            if (!quiet)
                console.error('[auth] auth_logout falhou:', error);
            return;
        }
        clearSignInScreen();
        await refreshAuthUI();
    }

    // ── Bindings ────────────────────────────────────────────────────────────────────────────────

    function onClick(id, handler) {
        el(id)?.addEventListener('click', (event) => {
            event.preventDefault();
            handler(event);
        });
    }

    function onEnter(ids, handler) {
        for (const id of ids) {
            el(id)?.addEventListener('keydown', (event) => {
                if (event.key === 'Enter') {
                    event.preventDefault();
                    handler();
                }
            });
        }
    }

    function bind() {
        const button = googleButton();
        if (button)
            google.defaultContent = Array.from(button.childNodes, (node) => node.cloneNode(true));

        for (const tab of document.querySelectorAll('#loginScreen .login-tab-btn'))
            tab.addEventListener('click', () => showPane(tab.getAttribute('data-tab')));
        onClick('linkForgotPassword', () => showPane('forgot'));
        onClick('linkBackToLogin', () => showPane('login'));

        onClick('btnLoginSubmit', submitLogin);
        onEnter(['loginEmail', 'loginPassword'], submitLogin);
        onClick('modal2FALoginConfirm', submit2FALogin);
        onEnter(['modal2FALoginCode'], submit2FALogin);
        onClick('modal2FALoginCancel', close2FADialog);
        onClick('btnRegisterSubmit', submitRegister);
        onEnter(['regUsername', 'regEmail', 'regPassword'], submitRegister);
        onClick('btnForgotSubmit', submitForgot);
        onEnter(['forgotEmail'], submitForgot);
        onClick('btnLoginGoogle', startGoogleSignIn);

        onClick('btnLogout', () => logout(false));
        onClick('btnWalletLogout', () => {
            store.closeWalletDropdown();
            logout(true);
        });

        const openOwnProfile = () => {
            let opened = false;
            try {
                opened = friends.has('openSelfPlayerProfileModal') ? friends.openSelfPlayerProfileModal() === true : false;
            } catch (error) {
                console.error('openSelfPlayerProfileModal failed:', error);
            }
            if (!opened)
                shell.switchPage('profile');
        };
        const homeProfile = el('btnHomeOpenProfile');
        homeProfile?.addEventListener('click', openOwnProfile);
        homeProfile?.addEventListener('keydown', (event) => {
            if (event.key === 'Enter' || event.key === ' ') {
                event.preventDefault();
                openOwnProfile();
            }
        });
        document.addEventListener('click', (event) => {
            const card = event.target instanceof Element ? event.target.closest('.quick-card[data-page]') : null;
            if (card)
                shell.switchPage(card.getAttribute('data-page'));
        });
        onClick('linkExploreChangelogs', () => shell.switchPage('news'));
    }

    bind();

    const exported = { refreshAuthUI, applyCurrentPlayerSnapshot, applyCurrentPlayerPatch, syncCurrentPlayerState };
    window.VTX.exportModule('auth', exported);
})();
