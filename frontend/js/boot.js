/*
 * Start of the main page, once per load; this script runs last, when the markup and every other
 * script are in place. Until the update gate lets the start-up go on, only the gate's overlay is
 * visible (the body starts with `boot-update-active`). Then: the badge list, the sign-in state, the
 * version label, the installed packs and the home page.
 *
 * Operations of other scripts are looked up when their step runs and skipped when missing.
 */
(function () {
    'use strict';

    function operation(name) {
        const fn = window[name];
        return typeof fn === 'function' ? fn : null;
    }

    // Runs a step's operation when it exists; a throw or a rejection ends the chain.
    async function runStep(name, ...args) {
        const fn = operation(name);
        if (fn)
            await fn(...args);
    }

    async function loadBadgesSoftly() {
        try {
            await runStep('loadBadges');
        } catch (error) {
            console.warn('loadBadges (não bloqueia boot):', error);
        }
    }

    // Without an answer the label keeps the page's text.
    async function showAppVersion() {
        let version;
        try {
            version = await window.bridgeInvoke('get_app_version');
        } catch (_) {
            return;
        }
        const label = document.getElementById('appVersion');
        if (label && version !== null && version !== undefined && String(version) !== '')
            label.textContent = `v${version}`;
    }

    // The page under the overlay (the sign-in screen of the markup) becomes visible and usable;
    // the window keeps the size it has.
    function onBootFailure(error) {
        console.error('Boot falhou:', error);
        const gate = document.getElementById('launcherBootUpdate');
        if (gate)
            gate.classList.add('hidden');
        document.body.classList.remove('boot-update-active');
    }

    async function boot() {
        await runStep('ensureCentralApiUrl');
        // Never settles when an update installs: the launcher ends and nothing below runs.
        await runStep('runLauncherBootUpdateGate');
        await loadBadgesSoftly();
        await runStep('refreshAuthUI');
        await showAppVersion();
        await runStep('refreshInstances');
        await runStep('bindHomeXpPopover');
        await runStep('switchPage', 'home');
    }

    // A guard that fails must not leave the page stuck under the gate's overlay.
    try {
        const guard = operation('initNoAutofill');
        if (guard)
            guard();
    } catch (error) {
        console.error('initNoAutofill:', error);
    }

    boot().catch(onBootFailure);
})();
