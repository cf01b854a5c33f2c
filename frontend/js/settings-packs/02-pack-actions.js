/*
 * Install, reinstall and delete of a pack, started from its card or the home page, with their
 * confirmations and the busy state on the pack's buttons. The busy state lives in three window
 * values shared with the shell and the launch script (activeLaunchPackId, activeLoadingState,
 * packActionProgress); the shell draws the progress on the buttons.
 *
 * This file and the ones after it share the bundle's scope; what the shell, the catalogue and the
 * configuration editor call is published at the end of 05-resource-names.js, the play and stop
 * buttons' functions at the end of 06-launch.js.
 */

const packInvoke = window.bridgeInvoke;
const packErrorText = window.VTX.errorText;
function packAlert(title, message) {
    showModal(title, message);
}
// The features these views call; a missing one makes its call do nothing.
const packShell = window.VTX.module('shell');
const packCatalogue = window.VTX.module('packs');
const packAvatars = window.VTX.module('miniAvatarSurfaces');
const packConfigEditor = window.VTX.module('configEditor');

// The catalogue pack an action id names: its catalogue id or its instance id.
function findCataloguePack(packId) {
    const packs = Array.isArray(state.packs) ? state.packs : [];
    const known = packCatalogue.has('resolvePackInstanceId');
    const named = (p) => p.id === packId || (known && packCatalogue.resolvePackInstanceId(p) === packId);
    return packs.find((p) => p && named(p)) || null;
}

function packFlowBusy() {
    return Boolean(state.installing)
        || (packShell.has('getActiveLaunchPackId') && packShell.getActiveLaunchPackId() !== null);
}

function setActionLoading(packId, text) {
    window.activeLaunchPackId = packId;
    window.activeLoadingState = { targetBtns: [] };
    window.packActionProgress = { stage: 'checking_modpack', percent: 0, message: text };
    packShell.renderPackActionProgress();
    packShell.updatePackCardsRunningState();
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
    packAvatars.setHeroSkinLoading(false);
    packShell.updatePackCardsRunningState();
}

// Whether `packId` (a catalogue or an instance id) is the pack selected on the home page.
function isSelectedPack(packId) {
    const selected = state.selectedPack;
    if (selected === null || selected === undefined)
        return false;
    if (selected === packId)
        return true;
    const pack = findCataloguePack(selected);
    return Boolean(pack && packCatalogue.has('resolvePackInstanceId')
        && packCatalogue.resolvePackInstanceId(pack) === packId);
}

async function reloadAfterPackChange(packId, wasSelected) {
    await packCatalogue.refreshInstances();
    await packCatalogue.refreshMarketplace();
    if (wasSelected)
        packCatalogue.selectPack(state.selectedPack);
}

// One install or reinstall: the busy state, the command, the reload, the error in the player's words.
async function runPackInstall(packId, { command, busyText, errorTitle, loadingPose, retry }) {
    const wasSelected = isSelectedPack(packId);
    state.installing = true;
    if (loadingPose)
        packAvatars.setHeroSkinLoading(true);
    setActionLoading(packId, busyText);
    try {
        await packInvoke(command, { packId });
        await reloadAfterPackChange(packId, wasSelected);
    } catch (error) {
        if (packShell.has('showLaunchError'))
            packShell.showLaunchError(error, { onRetry: retry, fallbackTitle: errorTitle });
        else
            packAlert(errorTitle, packErrorText(error));
    } finally {
        clearActionLoading(window.activeLoadingState);
        state.installing = false;
        if (loadingPose)
            packAvatars.setHeroSkinLoading(false);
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
