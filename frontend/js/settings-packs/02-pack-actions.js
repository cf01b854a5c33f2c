/*
 * Install, reinstall and delete of a pack, started from its card or the home page, with their
 * confirmations and the busy state on the pack's buttons. The busy state lives in three window
 * values shared with the shell and the launch script (activeLaunchPackId, activeLoadingState,
 * packActionProgress); the shell draws the progress on the buttons.
 *
 * This piece and the ones after it are top-level code of the bundle: their functions and variables
 * are the page's globals, read by the shell and the configuration editor script.
 */

function packInvoke(command, args) {
    if (typeof bridgeInvoke !== 'function')
        return Promise.reject(new Error(`${command} não está disponível fora do launcher.`));
    return Promise.resolve().then(() => bridgeInvoke(command, args || {}));
}

function packErrorText(error) {
    if (error && typeof error === 'object' && error.message !== undefined && error.message !== null)
        return String(error.message);
    return String(error);
}

function packOptional(name) {
    const fn = window[name];
    return typeof fn === 'function' ? fn : null;
}

function packAlert(title, message) {
    const show = packOptional('showModal');
    if (show)
        show(title, message);
    else
        console.error(`${title}: ${message}`);
}

// The catalogue pack an action id names: its catalogue id or its instance id.
function findCataloguePack(packId) {
    const packs = Array.isArray(state.packs) ? state.packs : [];
    const resolve = packOptional('resolvePackInstanceId');
    return packs.find((p) => p && (p.id === packId || (resolve && resolve(p) === packId))) || null;
}

function packFlowBusy() {
    const active = packOptional('getActiveLaunchPackId');
    return Boolean(state.installing) || (active ? active() !== null : false);
}

function setActionLoading(packId, text) {
    window.activeLaunchPackId = packId;
    window.activeLoadingState = { targetBtns: [] };
    window.packActionProgress = { stage: 'checking_modpack', percent: 0, message: text };
    packOptional('renderPackActionProgress')?.();
    packOptional('updatePackCardsRunningState')?.();
}

function clearActionLoading(loading, restoreText) {
    const targets = loading && Array.isArray(loading.targetBtns) ? loading.targetBtns : [];
    for (const t of targets) {
        if (!t || !t.btn)
            continue;
        t.btn.classList.remove('loading-bar-btn');
        t.btn.removeAttribute('aria-busy');
        if (restoreText !== undefined && restoreText !== null)
            t.btn.textContent = String(restoreText);
        else
            t.btn.innerHTML = t.html;
        t.btn.disabled = Boolean(t.disabled);
        if (t.title === null || t.title === undefined)
            t.btn.removeAttribute('title');
        else
            t.btn.setAttribute('title', t.title);
    }
    window.activeLaunchPackId = null;
    window.activeLoadingState = null;
    window.packActionProgress = null;
    packOptional('setHeroSkinLoading')?.(false);
    packOptional('updatePackCardsRunningState')?.();
}

// Whether `packId` (a catalogue or an instance id) is the pack selected on the home page.
function isSelectedPack(packId) {
    const selected = state.selectedPack;
    if (selected === null || selected === undefined)
        return false;
    if (selected === packId)
        return true;
    const pack = findCataloguePack(selected);
    const resolve = packOptional('resolvePackInstanceId');
    return Boolean(pack && resolve && resolve(pack) === packId);
}

async function reloadAfterPackChange(packId, wasSelected) {
    await packOptional('refreshInstances')?.();
    await packOptional('refreshMarketplace')?.();
    if (wasSelected)
        packOptional('selectPack')?.(state.selectedPack);
}

// One install or reinstall: the busy state, the command, the reload, the error in the player's words.
async function runPackInstall(packId, { command, busyText, errorTitle, loadingPose, retry }) {
    const wasSelected = isSelectedPack(packId);
    state.installing = true;
    if (loadingPose)
        packOptional('setHeroSkinLoading')?.(true);
    setActionLoading(packId, busyText);
    try {
        await packInvoke(command, { packId });
        await reloadAfterPackChange(packId, wasSelected);
    } catch (error) {
        const show = packOptional('showLaunchError');
        if (show)
            show(error, { onRetry: retry, fallbackTitle: errorTitle });
        else
            packAlert(errorTitle, packErrorText(error));
    } finally {
        clearActionLoading(window.activeLoadingState);
        state.installing = false;
        if (loadingPose)
            packOptional('setHeroSkinLoading')?.(false);
    }
}

function installPack(packId) {
    if (packFlowBusy())
        return Promise.resolve();
    return runPackInstall(packId, {
        command: 'install_pack',
        busyText: 'Instalando...',
        errorTitle: 'Erro ao instalar',
        loadingPose: true,
        retry: () => installPack(packId),
    });
}

function packDisplayName(packId) {
    const pack = findCataloguePack(packId);
    return pack && pack.name ? pack.name : packId;
}

async function reinstallPack(packId) {
    if (packFlowBusy())
        return;
    if (state.runningPackId === packId) {
        packAlert('Modpack em execução', 'Pare o modpack antes de reinstalar.');
        return;
    }
    const name = packDisplayName(packId);
    const ok = await showConfirmModal('Reinstalar modpack', `Todos os arquivos de "${name}" serão apagados e o modpack será baixado novamente do zero. Mundos, configs e saves serão perdidos. Deseja continuar?`);
    if (!ok || packFlowBusy())
        return;
    await runPackInstall(packId, {
        command: 'reinstall_pack',
        busyText: 'Reinstalando...',
        errorTitle: 'Erro ao reinstalar',
        loadingPose: false,
        retry: () => reinstallPack(packId),
    });
}

async function deletePack(packId) {
    if (packFlowBusy())
        return;
    if (state.runningPackId === packId) {
        packAlert('Modpack em execução', 'Pare o modpack antes de excluir.');
        return;
    }
    const name = packDisplayName(packId);
    const ok = await showConfirmModal('Excluir modpack', `A instalação de "${name}" será removida completamente do disco. Nada será mantido. Deseja continuar?`);
    if (!ok || packFlowBusy())
        return;
    const wasSelected = isSelectedPack(packId);
    let removed;
    try {
        removed = await packInvoke('delete_instance', { packId });
    } catch (error) {
        packAlert('Erro ao excluir', packErrorText(error));
        return;
    }
    if (removed === false) {
        packAlert('Excluir modpack', 'Nenhuma instalação encontrada para este modpack.');
        return;
    }
    if (state.runningPackId === packId)
        state.runningPackId = null;
    await reloadAfterPackChange(packId, wasSelected);
}
