/*
 * Updates of installed packs found while the launcher runs, published as the module `packUpdates`:
 * a marker on the play buttons of a pack with an update waiting and, for the pack whose game is
 * running, the "Atualizar agora" button and offer, which close the game, update its files and open
 * it again.
 *
 * The back end keeps the list of update entries and sends the whole of it in every
 * "pack_updates_changed"; this file keeps the last copy and draws from it. An update restart is
 * followed from its start (the player's choice here, or "pack_update_restart_started" when the game
 * asked for it) to its end (the command's answer or "pack_update_restart_finished"), with the pack's
 * buttons in the busy state of 02-pack-actions.js meanwhile.
 */

const UPDATE_MARK_CLASS = 'pack-update-available';
const UPDATE_MARK_DESCRIPTION = 'Atualização disponível. Jogar atualizará o modpack.';
const UPDATE_MARK_TOOLTIP = 'Atualização disponível';
const UPDATE_NOW_TEXT = 'Atualizar agora';
const UPDATE_CLOSING_TEXT = 'Fechando jogo...';
const UPDATE_RESTART_BUSY_TEXT = 'Salvando e fechando jogo...';

// pack id → update entry, as the back end last sent the list.
let updateEntries = new Map();
// The update restart this page follows ({packId}), or null. The command's answer ends only the
// restart it started, never a later one.
let updateRestart = null;
// The (pack id, update key) pairs offered in this page's life: each is offered by itself only once.
const updateOffered = new Set();

function replaceUpdateEntries(list) {
    if (!Array.isArray(list))
        return;
    const entries = new Map();
    for (const entry of list) {
        if (entry && typeof entry.packId === 'string')
            entries.set(entry.packId, entry);
    }
    updateEntries = entries;
    renderPackUpdates();
}

function refreshPackUpdates() {
    return packInvoke('get_pack_updates').then(replaceUpdateEntries,
        (error) => console.error('get_pack_updates failed:', error));
}

// Wakes the back end's update monitor for a pass now; its findings arrive as "pack_updates_changed".
function requestUpdateCheck() {
    packInvoke('check_pack_updates').catch((error) => console.error('check_pack_updates failed:', error));
}

// The entry of `packId` when it has an update that playing would install.
function pendingUpdate(packId) {
    const entry = packId === null ? undefined : updateEntries.get(packId);
    return entry && entry.available === true && entry.restarting !== true ? entry : null;
}

// ── Markers on the play buttons ─────────────────────────────────────────────────────────────────

function markPlayButton(btn, marked) {
    btn.classList.toggle(UPDATE_MARK_CLASS, marked);
    if (marked) {
        btn.setAttribute('aria-description', UPDATE_MARK_DESCRIPTION);
        // A progress bar keeps its own tooltip, the stage it shows.
        if (!btn.classList.contains('loading-bar-btn'))
            btn.title = UPDATE_MARK_TOOLTIP;
        return;
    }
    btn.removeAttribute('aria-description');
    if (btn.getAttribute('title') === UPDATE_MARK_TOOLTIP)
        btn.removeAttribute('title');
}

// The instance the home page's play button starts, or null when the selected pack is not installed.
function heroInstanceId() {
    const selected = state.selectedPack;
    if (selected === null || selected === undefined || !packCatalogue.has('resolvePackInstanceId'))
        return null;
    const pack = (Array.isArray(state.packs) ? state.packs : []).find((p) => p && p.id === selected);
    return pack ? packCatalogue.resolvePackInstanceId(pack) ?? null : null;
}

// ── "Atualizar agora" of the running pack ───────────────────────────────────────────────────────

function makeUpdateNowButton(packId) {
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.className = 'pack-update-btn';
    btn.setAttribute('data-pack-id', packId);
    btn.addEventListener('click', () => openUpdateOffer(btn.getAttribute('data-pack-id')));
    return btn;
}

// Puts the button before the play button of the running pack, when that pack has an update, and
// takes it away from every other place.
function drawUpdateNowButtons() {
    const running = launchRunningPackId();
    const entry = running === null ? undefined : updateEntries.get(running);
    const wanted = entry && entry.available === true ? running : null;
    for (const btn of Array.from(document.getElementsByClassName('pack-update-btn'))) {
        const play = btn.nextElementSibling;
        const inPlace = play !== null && play.classList.contains('pack-play-btn')
            && play.getAttribute('data-pack-id') === wanted;
        if (btn.getAttribute('data-pack-id') !== wanted || !inPlace)
            btn.remove();
    }
    if (wanted === null)
        return;
    const restarting = entry.restarting === true;
    const disabled = restarting || updateRestart !== null || packFlowBusy();
    for (const play of Array.from(document.getElementsByClassName('pack-play-btn'))) {
        if (play.getAttribute('data-pack-id') !== wanted)
            continue;
        let btn = play.previousElementSibling;
        if (btn === null || !btn.classList.contains('pack-update-btn')) {
            btn = makeUpdateNowButton(wanted);
            play.before(btn);
        }
        btn.textContent = restarting ? UPDATE_CLOSING_TEXT : UPDATE_NOW_TEXT;
        btn.disabled = disabled;
    }
}

// ── The offer ───────────────────────────────────────────────────────────────────────────────────

function offerKey(entry) {
    return JSON.stringify([entry.packId, entry.updateKey]);
}

function dismissUpdate(entry) {
    packInvoke('dismiss_pack_update', { packId: entry.packId, updateKey: entry.updateKey })
        .catch((error) => console.error('dismiss_pack_update failed:', error));
}

function openUpdateOffer(packId) {
    const entry = updateEntries.get(packId);
    if (!entry || entry.available !== true)
        return;
    updateOffered.add(offerKey(entry));
    const message = `Há uma atualização para ${entry.packName}. Atualizar agora sairá da partida, atualizará os arquivos e abrirá o Minecraft novamente.`;
    showActionModal('Atualização disponível', message, {
        actionLabel: UPDATE_NOW_TEXT,
        closeLabel: 'Mais tarde',
        onAction: () => restartForPackUpdate(entry.packId),
        onClose: () => dismissUpdate(entry),
    });
}

function anyModalOpen() {
    return document.querySelector('.modal:not(.hidden)') !== null;
}

// The offer opens by itself only where the player is looking and nothing else asks for attention.
function offerUpdateOfRunningPack() {
    const running = launchRunningPackId();
    const entry = running === null ? undefined : updateEntries.get(running);
    if (!entry || entry.available !== true || entry.dismissed === true || entry.restarting === true)
        return;
    if (updateOffered.has(offerKey(entry)))
        return;
    if (document.visibilityState !== 'visible' || !document.hasFocus())
        return;
    if (packFlowBusy() || updateRestart !== null || anyModalOpen())
        return;
    openUpdateOffer(running);
}

function renderPackUpdates() {
    const hero = document.getElementById('heroPlayBtn');
    if (hero)
        markPlayButton(hero, pendingUpdate(heroInstanceId()) !== null);
    for (const play of document.getElementsByClassName('pack-play-btn'))
        markPlayButton(play, pendingUpdate(play.getAttribute('data-pack-id')) !== null);
    drawUpdateNowButtons();
    offerUpdateOfRunningPack();
}

// ── The update restart ──────────────────────────────────────────────────────────────────────────

function markRestartStarted(packId) {
    const restart = { packId };
    updateRestart = restart;
    window.activeLoadingPackId = packId;
    setActionLoading(packId, UPDATE_RESTART_BUSY_TEXT);
    renderPackUpdates();
    return restart;
}

// `error` is null when the game was started again.
async function markRestartFinished(restart, error) {
    if (updateRestart !== restart)
        return;
    updateRestart = null;
    packShell.clearLaunchLoadingState();
    await packCatalogue.refreshInstances();
    await packShell.syncRunningInstances();
    renderPackUpdates();
    if (error !== null) {
        const retry = () => restartForPackUpdate(restart.packId);
        if (packShell.has('showLaunchError'))
            packShell.showLaunchError(error, { onRetry: retry });
        else
            packAlert('Erro ao iniciar', packErrorText(error));
    }
    requestUpdateCheck();
}

async function restartForPackUpdate(packId) {
    if (updateRestart !== null || packFlowBusy())
        return;
    const restart = markRestartStarted(packId);
    let error = null;
    try {
        await packInvoke('restart_for_pack_update', { packId });
    } catch (failure) {
        error = failure;
    }
    await markRestartFinished(restart, error);
}

function restartEventPackId(event) {
    const payload = event && event.payload;
    const id = payload && typeof payload === 'object' ? payload.packId : null;
    return typeof id === 'string' && id !== '' ? id : null;
}

// A restart the game asked for, or one started in another window.
function onRestartStarted(event) {
    const packId = restartEventPackId(event);
    if (packId === null || (updateRestart !== null && updateRestart.packId === packId))
        return;
    markRestartStarted(packId);
}

function onRestartFinished(event) {
    const packId = restartEventPackId(event);
    if (packId === null || updateRestart === null || updateRestart.packId !== packId)
        return;
    const error = event.payload.error;
    markRestartFinished(updateRestart, error === undefined || error === null ? null : error);
}

// ── Set-up at load ──────────────────────────────────────────────────────────────────────────────

{
    const subscribe = (event, handler) => {
        Promise.resolve()
            .then(() => window.listen(event, handler))
            .catch((error) => console.error(`listen ${event} failed:`, error));
    };
    subscribe('pack_updates_changed', (event) => replaceUpdateEntries(event && event.payload));
    subscribe('pack_update_restart_started', onRestartStarted);
    subscribe('pack_update_restart_finished', onRestartFinished);
    window.addEventListener('focus', () => {
        refreshPackUpdates();
        requestUpdateCheck();
    });
    // The real-time channel opened, or the central service published a pack version.
    window.addEventListener('vtx:ws:connected', requestUpdateCheck);
    window.addEventListener('vtx:ws:MODPACK_PUBLISHED', requestUpdateCheck);
    // An event sent while the page was starting is covered by the list as it stands now.
    refreshPackUpdates();
}

window.VTX.exportModule('packUpdates', { renderPackUpdates });
