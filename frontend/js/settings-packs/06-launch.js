/*
 * The play and stop buttons of a pack (its card and the home page's hero button): launchPack and
 * stopPack, published as the module `launch`.
 *
 * A launch takes the pack's buttons over with the busy state of 02-pack-actions.js; while it runs,
 * the shell draws each "install_progress" event on them, and "instance_started" marks the pack as
 * running. Errors and the end of the launch come from the command's answer alone. Whatever the
 * answer, the busy state is cleared afterwards and the installed and running packs are read again,
 * so the buttons never stay taken over.
 */

const LAUNCH_BUSY_TEXT = 'Verificando atualizações...';
const STOP_BUSY_TEXT = 'Encerrando...';
const STOP_IDLE_TEXT = 'Parar';

function launchRunningPackId() {
    const running = state.runningPackId;
    return running === undefined || running === '' ? null : running;
}

async function launchPack(packId) {
    const running = launchRunningPackId();
    if (running !== null && running !== packId) {
        packAlert('Modpack em execução', 'Encerre o modpack atual antes de iniciar outro.');
        return;
    }
    // Already running, or an install or another launch under way: a second click starts nothing.
    if (running === packId || packFlowBusy())
        return;
    packAvatars.setHeroSkinLoading(true);
    setActionLoading(packId, LAUNCH_BUSY_TEXT);
    window.activeLoadingPackId = packId;
    try {
        await packInvoke('launch_instance', { packId });
    } catch (error) {
        packShell.clearLaunchLoadingState();
        const retry = () => launchPack(packId);
        if (packShell.has('showLaunchError'))
            packShell.showLaunchError(error, { onRetry: retry });
        else
            packAlert('Erro ao iniciar', packErrorText(error));
    } finally {
        packShell.clearLaunchLoadingState();
        await packCatalogue.refreshInstances();
        await packShell.syncRunningInstances();
    }
}

// The stop button on the card of `packId`, or null when the packs page does not show one.
function launchStopButton(packId) {
    for (const btn of document.getElementsByClassName('pack-stop-btn')) {
        if (btn.getAttribute('data-pack-id') === packId)
            return btn;
    }
    return null;
}

function launchReleaseStopButton(btn) {
    if (!btn)
        return;
    btn.disabled = false;
    btn.textContent = STOP_IDLE_TEXT;
}

async function stopPack(packId) {
    const btn = launchStopButton(packId);
    if (btn) {
        btn.disabled = true;
        btn.textContent = STOP_BUSY_TEXT;
    }
    let stopped;
    try {
        stopped = await packInvoke('stop_instance', { packId });
    } catch (error) {
        packAlert('Erro ao encerrar', packErrorText(error));
        launchReleaseStopButton(btn);
        return;
    }
    if (stopped === true) {
        state.runningPackId = null;
        packShell.updatePackCardsRunningState();
    } else {
        packAlert('Parar modpack', 'Nenhum processo em execução foi encontrado para este modpack.');
        await packShell.syncRunningInstances();
    }
    await packCatalogue.refreshMarketplace();
    // The packs page usually redraws its cards; a button it kept must not stay taken over for the
    // pack's next game.
    launchReleaseStopButton(btn);
}

window.VTX.exportModule('launch', { launchPack, stopPack });
