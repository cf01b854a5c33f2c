/*
 * Start-up update gate. Before the sign-in screen or the home page appears, the gate asks the back
 * end whether a newer launcher build is offered and, when automatic installation is allowed,
 * installs it with visible progress; the launcher then ends and the installer takes over. A failed
 * check lets the start-up go on without a word; a failed installation shows its error and waits
 * for "Continuar mesmo assim". While the gate runs the window is a small card; when it closes the
 * window takes the signed-out size.
 */
(function () {
    'use strict';

    const BOOT_UPDATE_COMPACT_WIDTH = 380;
    const BOOT_UPDATE_BASE_HEIGHT = 360;
    const BOOT_UPDATE_PROGRESS_EXTRA = 28;
    const BOOT_UPDATE_ERROR_EXTRA = 56;
    const BOOT_UPDATE_BUTTON_EXTRA = 48;
    const BOOT_UPDATE_MAX_HEIGHT = 560;
    const BOOT_UPDATE_SIGNED_OUT_SIZE = Object.freeze({ width: 460, height: 720 });
    const BOOT_UPDATE_NOTICE_MS = 900;

    // The resolver of the pending wait for the continue button, when the gate waits for one.
    let bootUpdateContinueResolver = null;
    // Set once an installation failed: progress of that attempt arriving late (events and command
    // answers travel apart) must not cover its error.
    let bootUpdateInstallFailed = false;
    let bootUpdateGateRun = null;

    function bootUpdateElement(id) {
        return document.getElementById(id);
    }

    function bootUpdateIsShown(id) {
        const el = bootUpdateElement(id);
        return Boolean(el) && !el.classList.contains('hidden');
    }

    function bootUpdateSetHidden(id, hidden) {
        const el = bootUpdateElement(id);
        if (el)
            el.classList.toggle('hidden', hidden);
    }

    function bootUpdateSetText(id, text) {
        const el = bootUpdateElement(id);
        if (el)
            el.textContent = text;
    }


    // "500 B", "1.5 KB", "5.0 MB"; a missing or non-numeric count is 0.
    function formatLauncherUpdateSize(bytes) {
        let n = 0;
        if (typeof bytes === 'number')
            n = bytes;
        else if (typeof bytes === 'string' && bytes.trim() !== '')
            n = Number(bytes);
        if (!Number.isFinite(n) || n < 0)
            n = 0;
        if (n < 1024)
            return `${Math.trunc(n)} B`;
        if (n < 1048576)
            return `${(n / 1024).toFixed(1)} KB`;
        return `${(n / 1048576).toFixed(1)} MB`;
    }

    function bootUpdateCompactHeight() {
        let height = BOOT_UPDATE_BASE_HEIGHT;
        if (bootUpdateIsShown('bootUpdateProgressWrap'))
            height += BOOT_UPDATE_PROGRESS_EXTRA;
        if (bootUpdateIsShown('bootUpdateError'))
            height += BOOT_UPDATE_ERROR_EXTRA;
        if (bootUpdateIsShown('btnBootUpdateContinue'))
            height += BOOT_UPDATE_BUTTON_EXTRA;
        return Math.min(height, BOOT_UPDATE_MAX_HEIGHT);
    }

    async function bootUpdateResize(width, height, warning) {
        try {
            await window.VTX.resizeWindow({ width, height, center: true, resizable: false, maximizable: false });
        } catch (error) {
            console.warn(warning, error);
        }
    }

    function makeBootUpdateWindowCompact() {
        return bootUpdateResize(BOOT_UPDATE_COMPACT_WIDTH, bootUpdateCompactHeight(), 'shrink boot update window:');
    }

    function showBootUpdateProgress(percent, message) {
        bootUpdateSetHidden('bootUpdateProgressWrap', false);
        const bar = bootUpdateElement('bootUpdateProgressBar');
        if (bar)
            bar.style.width = `${percent}%`;
        bootUpdateSetText('bootUpdateProgressLabel', `${percent}%`);
        if (message)
            bootUpdateSetText('bootUpdateStatus', message);
    }

    function onLauncherUpdateProgress(event) {
        if (!bootUpdateIsShown('launcherBootUpdate') || bootUpdateInstallFailed)
            return;
        const payload = event && event.payload !== null && typeof event.payload === 'object' ? event.payload : {};
        let percent = Number(payload.percent);
        if (!Number.isFinite(percent))
            percent = 0;
        percent = Math.min(100, Math.max(0, percent));
        const message = payload.message === null || payload.message === undefined ? '' : String(payload.message);
        showBootUpdateProgress(percent, message || null);
    }

    function bootUpdateWriteVersions(current, offered) {
        bootUpdateSetText('bootUpdateVersionFrom', current ? `v${current}` : '—');
        bootUpdateSetText('bootUpdateVersionTo', offered ? `v${offered}` : '—');
        bootUpdateSetHidden('bootUpdateVersions', false);
    }

    function bootUpdateErrorText(error) {
        const text = window.VTX.errorText(error);
        return text !== '' ? text : 'Erro desconhecido';
    }

    async function closeLauncherBootUpdateGate() {
        bootUpdateSetHidden('launcherBootUpdate', true);
        document.body.classList.remove('boot-update-active');
        await bootUpdateResize(BOOT_UPDATE_SIGNED_OUT_SIZE.width, BOOT_UPDATE_SIGNED_OUT_SIZE.height,
            'restore window after boot update:');
    }

    function bootUpdateDelay(ms) {
        return new Promise((resolve) => setTimeout(resolve, ms));
    }

    async function runBootUpdateSteps() {
        bootUpdateSetText('bootUpdateStatus', 'Verificando atualizações…');
        document.body.classList.add('boot-update-active');
        bootUpdateSetHidden('launcherBootUpdate', false);
        await makeBootUpdateWindowCompact();

        let check;
        try {
            check = await window.bridgeInvoke('check_launcher_update');
        } catch (error) {
            console.warn('boot update check (soft-fail):', error);
            await closeLauncherBootUpdateGate();
            return;
        }
        const offered = check && check.available === true && check.version !== null && check.version !== undefined
            ? String(check.version)
            : '';
        if (!offered) {
            await closeLauncherBootUpdateGate();
            return;
        }
        const current = check.current_version === null || check.current_version === undefined
            ? ''
            : String(check.current_version);

        let allowed = false;
        try {
            allowed = (await window.bridgeInvoke('launcher_update_auto_install_allowed')) === true;
        } catch (error) {
            console.warn('launcher_update_auto_install_allowed:', error);
        }

        if (!allowed) {
            bootUpdateSetText('bootUpdateStatus', `Atualização v${offered} disponível — instale manualmente pelo site.`);
            bootUpdateWriteVersions(current, offered);
            await makeBootUpdateWindowCompact();
            await bootUpdateDelay(BOOT_UPDATE_NOTICE_MS);
            await closeLauncherBootUpdateGate();
            return;
        }

        bootUpdateSetHidden('bootUpdateError', true);
        bootUpdateSetHidden('btnBootUpdateContinue', true);
        const size = formatLauncherUpdateSize(check.size);
        let headline = 'Nova versão disponível — atualizando…';
        if (size !== '0 B')
            headline += ` · ${size}`;
        bootUpdateSetText('bootUpdateStatus', headline);
        bootUpdateWriteVersions(current, offered);
        // From here the status line follows the download: this text first, then each message of
        // the back end's progress events.
        showBootUpdateProgress(0, 'Baixando atualização…');
        await makeBootUpdateWindowCompact();

        try {
            // Once the installer starts, the back end hides the window and ends the launcher: this
            // call may never settle, and nothing after it runs.
            await window.bridgeInvoke('install_launcher_update');
            return;
        } catch (error) {
            console.error('boot install_launcher_update:', error);
            bootUpdateInstallFailed = true;
            bootUpdateSetHidden('bootUpdateProgressWrap', true);
            bootUpdateSetText('bootUpdateStatus', 'Falha ao atualizar o launcher.');
            bootUpdateSetText('bootUpdateError', bootUpdateErrorText(error));
            bootUpdateSetHidden('bootUpdateError', false);
            bootUpdateSetHidden('btnBootUpdateContinue', false);
            await makeBootUpdateWindowCompact();
        }
        await new Promise((resolve) => {
            bootUpdateContinueResolver = resolve;
        });
        await closeLauncherBootUpdateGate();
    }

    // Settles when the start-up may go on; absorbs every failure of the commands it calls. The gate
    // runs once per page load, so a second call waits for the first run (and never installs twice).
    function runLauncherBootUpdateGate() {
        if (!bootUpdateGateRun)
            bootUpdateGateRun = runBootUpdateSteps();
        return bootUpdateGateRun;
    }

    (function bindLauncherBootUpdateGate() {
        const button = bootUpdateElement('btnBootUpdateContinue');
        if (button) {
            button.addEventListener('click', () => {
                const resolve = bootUpdateContinueResolver;
                bootUpdateContinueResolver = null;
                if (resolve)
                    resolve();
            });
        }
        Promise.resolve()
            .then(() => window.listen('launcher_update_progress', onLauncherUpdateProgress))
            .catch(() => {
                // Without the event the bar stays at 0 %; the installation itself goes on.
            });
    })();

    window.VTX.exportModule('update', { runLauncherBootUpdateGate });
})();
