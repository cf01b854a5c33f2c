/*
 * The profile page: the player's identity and statistics, the security rows with their three
 * dialogs (two-factor setup, two-factor switch-off, password change), the Google link, the referral
 * block, and `vtxGoogleOAuth`, the loopback wake-up that the Google sign-in of the sign-in screen
 * uses as well.
 *
 * Every value from the service is written as text. The two-factor provisioning address is drawn
 * into a QR image here, on the machine, and sent nowhere.
 */
(function () {
    'use strict';

    const QR_SIZE = 200;
    const LINK_POLL_MS = 2000;
    const LINK_POLL_LIMIT = 60;
    const LINK_FAILURE_LIMIT = 10;
    const REFERRALS_WAIT_MS = 4500;
    const IDLE_TIMEOUT_MS = 900;
    const NO_IDLE_DELAY_MS = 160;
    const LINK_SESSION_TEXTS = ['Sessao expirada', 'Sessao invalida', 'Nao logado'];

    const period = vtxPeriod;
    const el = vtxElement;
    const setText = vtxSetText;
    const errorText = window.VTX.errorText;
    const invoke = window.bridgeInvoke;
    // The features these views call, through their modules: a missing one makes its calls do
    // nothing. Of these a failure is logged, never passed on ...
    const { miniAvatarSurfaces: avatarSurfaces, cosmetics, rights } =
        window.VTX.modules({ onFailure: window.VTX.logFailure });
    // ... and of these the answer is waited for and a failure judged where they are called.
    const { auth, packs, skins } = window.VTX.modules();
    const players = window.VTX.module('player');

    function alertBox(title, message) {
        showModal(title, message);
    }

    function showHint(id, text) {
        const hint = el(id);
        if (!hint)
            return;
        hint.textContent = text;
        hint.classList.toggle('hidden', !text);
    }

    function focusLater(id) {
        setTimeout(() => el(id)?.focus(), 100);
    }

    function fieldValue(id) {
        const node = el(id);
        return node ? String(node.value ?? '') : '';
    }

    function clearFields(...ids) {
        for (const id of ids) {
            const node = el(id);
            if (node)
                node.value = '';
        }
    }

    function present(value) {
        return value !== null && value !== undefined && value !== '';
    }

    // ── Loopback wake-up of the Google flows ────────────────────────────────────────────────────

    const wakeups = new Map();
    const earlyCompletions = new Set();
    let subscription = null;

    function ensureSubscription() {
        if (subscription)
            return subscription;
        subscription = Promise.resolve()
            .then(() => window.listen('google-oauth-loopback-complete', (event) => {
                const payload = event && event.payload && typeof event.payload === 'object' ? event.payload : {};
                const nonce = present(payload.nonce) ? String(payload.nonce) : '';
                const wake = wakeups.get(nonce);
                if (wake) {
                    wakeups.delete(nonce);
                    wake();
                } else if (nonce) {
                    earlyCompletions.add(nonce);
                }
            }))
            .catch((error) => {
                subscription = null;
                console.warn('[GoogleOAuth] callback local indisponível', error);
            });
        return subscription;
    }

    const vtxGoogleOAuth = {
        async prepareLoopback() {
            try {
                await ensureSubscription();
                const answer = await invoke('auth_google_loopback_start');
                if (!answer || !present(answer.nonce))
                    throw new Error('resposta sem nonce');
                return { port: answer.port, nonce: String(answer.nonce) };
            } catch (error) {
                console.warn('[GoogleOAuth] usando polling como fallback', error);
                return null;
            }
        },
        registerWakeup(nonce, wake) {
            if (!present(nonce) || typeof wake !== 'function')
                return () => {};
            const key = String(nonce);
            if (earlyCompletions.has(key)) {
                earlyCompletions.delete(key);
                queueMicrotask(wake);
                return () => {};
            }
            wakeups.set(key, wake);
            return () => {
                if (wakeups.get(key) === wake)
                    wakeups.delete(key);
            };
        },
        cancelLoopback(nonce) {
            if (!present(nonce))
                return;
            const key = String(nonce);
            wakeups.delete(key);
            earlyCompletions.delete(key);
            invoke('auth_google_loopback_cancel', { nonce: key }).catch((error) => {
                console.warn('[GoogleOAuth] falha ao cancelar callback local', error);
            });
        },
    };

    // ── Refresher ───────────────────────────────────────────────────────────────────────────────

    function settled(promise) {
        return promise.then((value) => value, () => null);
    }

    function afterNextFrame(work) {
        if (typeof requestAnimationFrame === 'function')
            requestAnimationFrame(() => setTimeout(work, 0));
        else
            setTimeout(work, 0);
    }

    function whenIdle(work) {
        if (typeof requestIdleCallback === 'function')
            requestIdleCallback(work, { timeout: IDLE_TIMEOUT_MS });
        else
            setTimeout(work, NO_IDLE_DELAY_MS);
    }

    async function refreshProfileSteps() {
        await ensureCentralApiUrl();
        const fresh = auth.has('syncCurrentPlayerState')
            ? settled(Promise.resolve().then(() => auth.syncCurrentPlayerState({ reason: 'profile_open' })))
            : settled(invoke('auth_refresh_me'));
        const [session, settings, freshPlayer] = await Promise.all([
            settled(invoke('auth_get_session')),
            settled(invoke('get_settings')),
            fresh,
            settled(Promise.resolve().then(() => packs.refreshInstances())),
        ]);
        const player = freshPlayer || players.currentPlayer() || (session && session.player) || null;
        const name = (player && present(player.username) && String(player.username)) ||
            (settings && present(settings.nick) && String(settings.nick)) || 'Player';
        const uuid = (player && present(player.uuid) && String(player.uuid)) ||
            (settings && present(settings.nick_uuid) && String(settings.nick_uuid)) || '—';

        setText('profileNick', name);
        setText('profileUuid', uuid);
        // The nick style follows on the owner's notice.
        if (player)
            players.replacePlayer(player, 'profile_open');

        afterNextFrame(() => avatarSurfaces.refreshAllPlayerAvatars(uuid === '—' ? null : uuid, name));

        whenIdle(() => {
            if (document.body.getAttribute('data-page') !== 'profile')
                return;
            Promise.resolve()
                .then(() => skins.refreshMainSkinViewer(name))
                .catch((error) => console.warn('refreshMainSkinViewer failed:', error));
            refreshReferrals().catch((error) => window.VTX.logFailure('refreshReferrals', error));
            cosmetics.initCosmetics();
            rights.updateNickColorEditVisibility();
            cosmetics.refreshMyCosmetics(uuid);
        });

        setText('statsPlaytime', player ? formatPlaytime(player.total_playtime_seconds) : '0m');
        updateProfilePageXpStats(player);

        const totp = Boolean(player && player.totp_enabled === true);
        setText('twoFactorStatus', totp ? 'Ativado' : 'Desativado');
        setText('btnToggle2FA', totp ? 'Desativar' : 'Ativar');
        const linked = Boolean(player && present(player.google_id));
        setText('googleStatus', linked ? 'Vinculado' : 'Não vinculado');
        setText('btnToggleGoogle', linked ? 'Desvincular' : 'Vincular');
        showPlayerSecurityLevel(player);

        if (player && settings && present(player.username) && player.username !== settings.nick) {
            const next = { ...settings, nick: player.username };
            await invoke('save_settings', { settings: next });
        }
    }

    async function refreshProfile() {
        try {
            await refreshProfileSteps();
        } catch (error) {
            console.error('refreshProfile failed:', error);
        }
    }

    // ── Two-factor authentication ───────────────────────────────────────────────────────────────

    let twoFactorSetup = null;

    // The provisioning address as UTF-8 bytes, one character per byte, which is what the encoder
    // writes in its byte mode.
    function drawQrCode(text) {
        const image = el('twoFactorQR');
        if (image)
            vtxDrawQrCode(image, text, QR_SIZE);
    }

    async function open2FASetup() {
        let data;
        try {
            data = await invoke('auth_2fa_setup');
        } catch (error) {
            alertBox('Erro', errorText(error));
            return;
        }
        try {
            twoFactorSetup = data;
            drawQrCode(String(data && data.qr_code_uri ? data.qr_code_uri : ''));
            setText('twoFactorManualKey', data && present(data.secret) ? String(data.secret) : '');
        } catch (error) {
            twoFactorSetup = null;
            alertBox('Erro', errorText(error));
            return;
        }
        clearFields('twoFactorVerifyCode');
        showHint('twoFactorSetupError', '');
        el('modal2FASetup')?.classList.remove('hidden');
        focusLater('twoFactorVerifyCode');
    }

    function close2FASetup() {
        twoFactorSetup = null;
        el('modal2FASetup')?.classList.add('hidden');
        const image = el('twoFactorQR');
        if (image)
            image.removeAttribute('src');
        setText('twoFactorManualKey', '');
    }

    // Runs a dialog's request with its button disabled; the label always comes back.
    async function busy(buttonId, busyLabel, label, work) {
        const button = el(buttonId);
        if (button && button.disabled)
            return;
        if (button) {
            button.disabled = true;
            button.textContent = busyLabel;
        }
        try {
            await work();
        } finally {
            if (button) {
                button.disabled = false;
                button.textContent = label;
            }
        }
    }

    function verify2FACode() {
        const code = fieldValue('twoFactorVerifyCode').trim();
        if (code.length < 6) {
            showHint('twoFactorSetupError', 'Digite o código de 6 dígitos.');
            return;
        }
        busy('modal2FAVerify', 'Verificando...', 'Verificar', async () => {
            try {
                await invoke('auth_2fa_enable', { code });
                await invoke('auth_refresh_me');
                await refreshProfile();
            } catch (error) {
                showHint('twoFactorSetupError', errorText(error));
                return;
            }
            close2FASetup();
            alertBox('2FA Ativado', 'Autenticação de dois fatores configurada com sucesso!');
        });
    }

    function disable2FA() {
        clearFields('modal2FADisablePassword', 'modal2FADisableCode');
        showHint('modal2FADisableError', '');
        el('modal2FADisable')?.classList.remove('hidden');
        focusLater('modal2FADisablePassword');
    }

    function close2FADisable() {
        el('modal2FADisable')?.classList.add('hidden');
        clearFields('modal2FADisablePassword', 'modal2FADisableCode');
        showHint('modal2FADisableError', '');
    }

    function submitDisable2FA() {
        // The password goes as typed; only a blank-only one is refused here.
        const password = fieldValue('modal2FADisablePassword');
        const code = fieldValue('modal2FADisableCode').trim();
        if (!password.trim()) {
            showHint('modal2FADisableError', 'Digite sua senha.');
            return;
        }
        if (code.length < 6) {
            showHint('modal2FADisableError', 'Digite o código 2FA de 6 dígitos.');
            return;
        }
        busy('modal2FADisableConfirm', 'Desativando...', 'Desativar', async () => {
            try {
                await invoke('auth_2fa_disable', { password, code });
                await invoke('auth_refresh_me');
                await refreshProfile();
            } catch (error) {
                showHint('modal2FADisableError', errorText(error));
                clearFields('modal2FADisableCode');
                el('modal2FADisableCode')?.focus();
                return;
            }
            close2FADisable();
            alertBox('2FA Desativado', 'Autenticação de dois fatores foi desativada.');
        });
    }

    function toggle2FA() {
        if ((el('twoFactorStatus')?.textContent ?? '') === 'Ativado')
            disable2FA();
        else
            open2FASetup();
    }

    // ── Password change ─────────────────────────────────────────────────────────────────────────

    const PASSWORD_FIELDS = ['changePassCurrent', 'changePassNew', 'changePassConfirm'];

    function openChangePassword() {
        clearFields(...PASSWORD_FIELDS);
        showHint('changePassError', '');
        el('modalChangePassword')?.classList.remove('hidden');
        focusLater('changePassCurrent');
    }

    function closeChangePassword() {
        el('modalChangePassword')?.classList.add('hidden');
        clearFields(...PASSWORD_FIELDS);
        showHint('changePassError', '');
    }

    function submitChangePassword() {
        // Passwords go as typed: a blank at either end is part of the password.
        const currentPassword = fieldValue('changePassCurrent');
        const newPassword = fieldValue('changePassNew');
        const confirmation = fieldValue('changePassConfirm');
        if (!currentPassword.trim()) {
            showHint('changePassError', 'Digite sua senha atual.');
            return;
        }
        if (newPassword.length < 8 || !newPassword.trim()) {
            showHint('changePassError', 'A nova senha deve ter no mínimo 8 caracteres.');
            return;
        }
        if (confirmation !== newPassword) {
            showHint('changePassError', 'As senhas não coincidem.');
            return;
        }
        busy('changePassSubmit', 'Salvando...', 'Salvar', async () => {
            try {
                await invoke('auth_change_password', { currentPassword, newPassword });
            } catch (error) {
                showHint('changePassError', errorText(error));
                return;
            }
            closeChangePassword();
            alertBox('Senha Alterada', 'Sua senha foi alterada com sucesso!');
        });
    }

    // ── Google link ─────────────────────────────────────────────────────────────────────────────

    const link = { timer: null, unregister: null, nonce: null, generation: 0 };

    function setGoogleRow(status, label, enabled) {
        setText('googleStatus', status);
        const button = el('btnToggleGoogle');
        if (button) {
            button.textContent = label;
            button.disabled = !enabled;
        }
    }

    function releaseAttempt(nonce) {
        if (link.timer !== null) {
            clearTimeout(link.timer);
            link.timer = null;
        }
        const unregister = link.unregister;
        link.unregister = null;
        if (typeof unregister === 'function')
            unregister();
        if (nonce) {
            vtxGoogleOAuth.cancelLoopback(nonce);
            if (link.nonce === nonce)
                link.nonce = null;
        }
    }

    function endLink(generation, nonce, failureText) {
        if (generation !== link.generation)
            return;
        link.generation += 1;
        releaseAttempt(nonce);
        if (failureText === null) {
            setGoogleRow('Vinculado', 'Desvincular', true);
            alertBox('Google Vinculado', 'Conta Google vinculada com sucesso!');
        } else {
            setGoogleRow('Não vinculado', 'Vincular', true);
            alertBox('Erro', failureText);
        }
    }

    function startGooglePoll(state, nonce) {
        releaseAttempt(null);
        link.generation += 1;
        const generation = link.generation;
        let polls = 0;
        let failures = 0;

        const schedule = (delay) => {
            if (link.timer !== null)
                clearTimeout(link.timer);
            link.timer = setTimeout(() => {
                link.timer = null;
                poll();
            }, delay);
        };

        // A failed poll, or a failed re-read after a completed one. The attempt is bounded by both
        // limits, so a re-read that keeps failing cannot keep it alive.
        const failed = (text) => {
            failures += 1;
            if (LINK_SESSION_TEXTS.some((mark) => text.includes(mark)))
                endLink(generation, nonce, text);
            else if (failures >= LINK_FAILURE_LIMIT)
                endLink(generation, nonce, 'Falha ao verificar vínculo. Tente novamente.');
            else if (polls >= LINK_POLL_LIMIT)
                endLink(generation, nonce, 'Tempo limite excedido. Tente novamente.');
            else
                schedule(period(LINK_POLL_MS));
        };

        const poll = async () => {
            if (generation !== link.generation)
                return;
            polls += 1;
            let answer;
            try {
                answer = await invoke('auth_google_poll', { state });
                console.info('[GooglePoll]', answer);
            } catch (error) {
                if (generation !== link.generation)
                    return;
                console.warn('[GooglePoll] erro', error);
                failed(errorText(error));
                return;
            }
            if (generation !== link.generation)
                return;
            if (answer && answer.completed === true) {
                if (present(answer.error)) {
                    endLink(generation, nonce, String(answer.error));
                    return;
                }
                try {
                    await invoke('auth_refresh_me');
                } catch (error) {
                    if (generation === link.generation)
                        failed(errorText(error));
                    return;
                }
                endLink(generation, nonce, null);
                return;
            }
            failures = 0;
            if (polls >= LINK_POLL_LIMIT) {
                endLink(generation, nonce, 'Tempo limite excedido. Tente novamente.');
                return;
            }
            schedule(period(LINK_POLL_MS));
        };

        link.unregister = vtxGoogleOAuth.registerWakeup(nonce, () => {
            if (generation === link.generation)
                schedule(0);
        });
        schedule(period(LINK_POLL_MS));
    }

    async function unlinkGoogle() {
        const button = el('btnToggleGoogle');
        if (button) {
            button.disabled = true;
            button.textContent = 'Desvinculando...';
        }
        try {
            try {
                await invoke('auth_google_unlink');
            } catch (error) {
                if (!errorText(error).includes('Conta nao vinculada'))
                    throw error;
            }
            await invoke('auth_refresh_me');
            setGoogleRow('Não vinculado', 'Vincular', true);
        } catch (error) {
            setGoogleRow(el('googleStatus')?.textContent ?? 'Vinculado', 'Desvincular', true);
            alertBox('Erro', errorText(error));
        } finally {
            if (button)
                button.disabled = false;
        }
    }

    async function linkGoogle() {
        const button = el('btnToggleGoogle');
        if (button) {
            button.disabled = true;
            button.textContent = 'Iniciando...';
        }
        if (link.nonce) {
            vtxGoogleOAuth.cancelLoopback(link.nonce);
            link.nonce = null;
        }
        const loopback = await vtxGoogleOAuth.prepareLoopback();
        link.nonce = loopback ? loopback.nonce : null;
        let answer;
        try {
            answer = await invoke('auth_google_url', {
                callbackPort: loopback ? loopback.port : null,
                callbackNonce: loopback ? loopback.nonce : null,
            });
            await invoke('open_url', { url: answer.url });
        } catch (error) {
            if (link.nonce) {
                vtxGoogleOAuth.cancelLoopback(link.nonce);
                link.nonce = null;
            }
            setGoogleRow(el('googleStatus')?.textContent ?? 'Não vinculado', 'Vincular', true);
            alertBox('Erro', errorText(error));
            return;
        }
        if (button)
            button.textContent = 'Aguardando...';
        setText('googleStatus', 'Vinculando...');
        startGooglePoll(answer.state, link.nonce);
    }

    function toggleGoogleLink() {
        const button = el('btnToggleGoogle');
        if (button && button.disabled)
            return;
        if ((el('googleStatus')?.textContent ?? '') === 'Vinculado')
            unlinkGoogle();
        else
            linkGoogle();
    }

    // ── Referrals ───────────────────────────────────────────────────────────────────────────────

    let referralSerial = 0;

    function setReferralStatus(status, label, detail) {
        const node = el('profileReferralStatus');
        if (node) {
            node.setAttribute('data-status', status);
            node.textContent = label;
        }
        setText('profileReferralDetail', detail);
    }

    function countText(value) {
        const n = Number(value);
        return typeof value === 'number' && Number.isFinite(n) && n >= 0 ? String(n) : '0';
    }

    function rankingStateRow(text, isError) {
        const list = el('profileReferralRanking');
        if (!list)
            return;
        const row = document.createElement('div');
        row.className = isError ? 'profile-referral-ranking-state is-error' : 'profile-referral-ranking-state';
        row.textContent = text;
        list.replaceChildren(row);
    }

    function renderOwnReferral(answer) {
        const data = answer && typeof answer === 'object' ? answer : {};
        setText('profileValidatedReferralCount', countText(data.validated_referral_count));
        setText('profilePendingReferralCount', countText(data.pending_referral_count));
        const referral = data.referral;
        if (!referral || typeof referral !== 'object') {
            setReferralStatus('none', 'Sem indicação', 'Você não informou um convite ao criar a conta.');
            return;
        }
        const referrer = referral.referrer && typeof referral.referrer === 'object' ? referral.referrer : {};
        const name = present(referrer.username) ? String(referrer.username) : 'jogador desconhecido';
        if (referral.status === 'validated')
            setReferralStatus('validated', 'Validada', `Indicado por ${name}.`);
        else if (referral.status === 'pending')
            setReferralStatus('pending', 'Pendente', `Indicado por ${name}. Aguardando validação.`);
        else
            setReferralStatus('unknown', 'Status indisponível', `Indicado por ${name}.`);
    }

    function renderRanking(answer) {
        const entries = answer && Array.isArray(answer.entries) ? answer.entries : [];
        const list = el('profileReferralRanking');
        if (!list)
            return;
        if (!entries.length) {
            rankingStateRow('Ainda não há indicações validadas no ranking.', false);
            return;
        }
        const rows = entries.map((entry, index) => {
            const item = entry && typeof entry === 'object' ? entry : {};
            const rank = Number(item.rank);
            const place = typeof item.rank === 'number' && Number.isFinite(rank) && rank > 0 ? rank : index + 1;
            const player = item.player && typeof item.player === 'object' ? item.player : {};
            const row = document.createElement('div');
            row.className = 'profile-referral-ranking-row';
            const placeEl = document.createElement('span');
            placeEl.className = 'profile-referral-ranking-place';
            placeEl.textContent = `#${place}`;
            const nameEl = document.createElement('span');
            nameEl.className = 'profile-referral-ranking-name';
            nameEl.textContent = present(player.username) ? String(player.username) : 'Jogador';
            const totalEl = document.createElement('span');
            totalEl.className = 'profile-referral-ranking-total';
            totalEl.textContent = `${countText(item.validated_referral_count)} validadas`;
            row.append(placeEl, nameEl, totalEl);
            return row;
        });
        list.replaceChildren(...rows);
    }

    async function refreshReferrals() {
        const serial = ++referralSerial;
        setReferralStatus('loading', 'Carregando...', 'Consultando sua indicação.');
        setText('profileValidatedReferralCount', '—');
        setText('profilePendingReferralCount', '—');
        rankingStateRow('Carregando ranking...', false);

        const both = Promise.allSettled([invoke('referrals_get_me'), invoke('referrals_get_top')]);
        let timer = null;
        const timeout = new Promise((resolve) => {
            timer = setTimeout(() => resolve(null), period(REFERRALS_WAIT_MS));
        });
        const outcome = await Promise.race([both, timeout]);
        clearTimeout(timer);
        if (serial !== referralSerial)
            return;
        if (outcome === null) {
            setReferralStatus('error', 'Indisponível', 'A Central demorou para responder.');
            rankingStateRow('Ranking indisponível no momento.', true);
            return;
        }
        const [me, top] = outcome;
        if (me.status === 'fulfilled') {
            renderOwnReferral(me.value);
        } else {
            console.error('Falha ao carregar indicações do perfil:', me.reason);
            setReferralStatus('error', 'Indisponível', 'Não foi possível carregar sua indicação agora.');
        }
        if (top.status === 'fulfilled') {
            renderRanking(top.value);
        } else {
            console.error('Falha ao carregar ranking de indicações:', top.reason);
            rankingStateRow('Não foi possível carregar o ranking agora.', true);
        }
    }

    // ── Bindings ────────────────────────────────────────────────────────────────────────────────

    function onClick(id, handler) {
        el(id)?.addEventListener('click', (event) => {
            event.preventDefault();
            handler();
        });
    }

    function onEnter(id, handler) {
        el(id)?.addEventListener('keydown', (event) => {
            if (event.key === 'Enter') {
                event.preventDefault();
                handler();
            }
        });
    }

    onClick('btnToggle2FA', toggle2FA);
    onClick('modal2FAVerify', verify2FACode);
    onEnter('twoFactorVerifyCode', verify2FACode);
    onClick('modal2FACancel', close2FASetup);
    onEnter('modal2FADisablePassword', () => el('modal2FADisableCode')?.focus());
    onEnter('modal2FADisableCode', submitDisable2FA);
    onClick('modal2FADisableConfirm', submitDisable2FA);
    onClick('modal2FADisableCancel', close2FADisable);
    onClick('btnChangePassword', openChangePassword);
    onEnter('changePassNew', () => el('changePassConfirm')?.focus());
    onEnter('changePassConfirm', submitChangePassword);
    onClick('changePassSubmit', submitChangePassword);
    onClick('changePassCancel', closeChangePassword);
    onClick('btnToggleGoogle', toggleGoogleLink);

    const exported = {
        refreshProfile,
        refreshReferrals,
        open2FASetup,
        verify2FACode,
        disable2FA,
        submitDisable2FA,
        openChangePassword,
        submitChangePassword,
        toggleGoogleLink,
        startGooglePoll,
        // The loopback wake-up, for the Google sign-in of the sign-in screen.
        prepareGoogleLoopback: () => vtxGoogleOAuth.prepareLoopback(),
        registerGoogleWakeup: (nonce, wake) => vtxGoogleOAuth.registerWakeup(nonce, wake),
        cancelGoogleLoopback: (nonce) => vtxGoogleOAuth.cancelLoopback(nonce),
    };
    window.VTX.exportModule('profile', { ...exported, vtxGoogleOAuth }, { onWindow: [...Object.keys(exported), 'vtxGoogleOAuth'] });
})();
