/*
 * Start of the main page, once per load; this script runs last, when the markup and every other
 * script are in place. Until the update gate lets the start-up go on, only the gate's overlay is
 * visible (the body starts with `boot-update-active`). Then: the badge list, the sign-in state, the
 * version label, the installed packs, the home page and the feature views' style sheet.
 *
 * Each step is an operation of a module, looked up when the step runs; a module that has not
 * published it skips the step.
 */
(function () {
    'use strict';

    // A throw or a rejection of a step ends the chain.
    async function runStep(moduleName, name, ...args) {
        await window.VTX.module(moduleName)[name](...args);
    }

    async function loadBadgesSoftly() {
        try {
            await runStep('badges', 'loadBadges');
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

    // The page under the overlay (the sign-in screen of the markup, its form no longer waiting for
    // the session look-up) becomes visible and usable; the window keeps the size it has.
    function onBootFailure(error) {
        console.error('Boot falhou:', error);
        const gate = document.getElementById('launcherBootUpdate');
        if (gate)
            gate.classList.add('hidden');
        document.body.classList.remove('boot-update-active');
        document.getElementById('loginPending')?.classList.add('hidden');
        document.getElementById('loginForm')?.classList.remove('hidden');
    }

    async function boot() {
        await runStep('core', 'ensureCentralApiUrl');
        // Never settles when an update installs: the launcher ends and nothing below runs.
        await runStep('update', 'runLauncherBootUpdateGate');
        await loadBadgesSoftly();
        await runStep('auth', 'refreshAuthUI');
        await showAppVersion();
        await runStep('packs', 'refreshInstances');
        await runStep('progress', 'bindHomeXpPopover');
        await runStep('shell', 'switchPage', 'home');
    }

    // Once the start-up has ended, or failed onto the sign-in screen: the feature views' rules (the
    // sign-in's two-factor dialog among them; the signed-in shell has waited for them). They come
    // now, where parsing them no longer holds up the first paint; nothing waits for them.
    function loadFeatureStylesSoftly() {
        runStep('core', 'loadFeatureStyleSheet').catch((error) => console.error('features.css:', error));
    }

    // A guard that fails must not leave the page stuck under the gate's overlay.
    try {
        window.VTX.module('core').initNoAutofill();
    } catch (error) {
        console.error('initNoAutofill:', error);
    }

    boot().catch(onBootFailure).then(loadFeatureStylesSoftly);
})();
