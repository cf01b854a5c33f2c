/*
 * The main window's side of the configuration editor: opening a pack's configuration file in the
 * editor window from the pack settings page. The same file makes the dialogs draggable by their
 * heading and keeps the web view's own shortcuts and context menu out of the launcher.
 */
(function () {
    'use strict';

    const DRAG_EXEMPT = 'button, input, textarea, a, select, .chat-emoji-btn, .pp-avatar, .player-profile-avatar, '
        + '.friends-list, .chat-messages';
    const BLOCKED_KEYS = new Set(['F12', 'F5', 'F3']);
    const BLOCKED_CTRL_KEYS = new Set(['r', 'i', 'f', 'p', 's', 'u', 'n', 't', 'o', 'g', 'h']);

    const call = window.bridgeInvoke;
    const packSettings = window.VTX.module('settingsPacks');

    function editingPackId() {
        return packSettings.editingPackId() ?? null;
    }

    async function openConfigEditor(fileName) {
        const packId = editingPackId();
        if (packId === null || packId === undefined)
            return;
        try {
            await call('open_config_editor_window', { packId, fileName });
        } catch (err) {
            console.error('open_config_editor_window failed:', err);
            showModal('Erro', `Falha ao abrir editor: ${err}`);
        }
    }

    function editSelectedResource() {
        const rows = packSettings.getSelectedPackResourceRows() ?? [];
        if (rows.length !== 1)
            return;
        const [row] = rows;
        if (row.isFolder) {
            call('open_pack_resource_folder', { packId: editingPackId(), kind: packSettings.resourceKind(), subPath: row.name })
                .catch((error) => console.error('open_pack_resource_folder failed:', error));
            return;
        }
        openConfigEditor(row.name);
    }

    // ---- draggable dialogs ----

    function makeDraggable(card, handle) {
        if (!card || !handle || handle._vtxDraggable)
            return;
        handle._vtxDraggable = true;
        handle.style.cursor = 'grab';
        handle.addEventListener('mousedown', (event) => {
            if (event.button !== 0 || (event.target instanceof Element && event.target.closest(DRAG_EXEMPT)))
                return;
            event.preventDefault();
            let lastX = event.clientX;
            let lastY = event.clientY;
            const previousSelect = document.body.style.userSelect;
            document.body.style.userSelect = 'none';
            const onMove = (move) => {
                const left = Number.parseFloat(card.style.marginLeft) || 0;
                const top = Number.parseFloat(card.style.marginTop) || 0;
                card.style.marginLeft = `${left + move.clientX - lastX}px`;
                card.style.marginTop = `${top + move.clientY - lastY}px`;
                lastX = move.clientX;
                lastY = move.clientY;
            };
            const onUp = () => {
                document.removeEventListener('mousemove', onMove);
                document.removeEventListener('mouseup', onUp);
                document.body.style.userSelect = previousSelect;
            };
            document.addEventListener('mousemove', onMove);
            document.addEventListener('mouseup', onUp);
        });
        // A dialog reopens centred: its offsets go once it or its overlay is hidden.
        const recentre = () => {
            const overlay = card.parentElement;
            if (card.classList.contains('hidden') || (overlay && overlay.classList.contains('hidden'))) {
                card.style.marginLeft = '0px';
                card.style.marginTop = '0px';
            }
        };
        const observer = new MutationObserver(recentre);
        observer.observe(card, { attributes: true, attributeFilter: ['class'] });
        if (card.parentElement)
            observer.observe(card.parentElement, { attributes: true, attributeFilter: ['class'] });
    }

    function bindDraggableDialogs() {
        makeDraggable(document.querySelector('#playerProfileModal .player-profile-card'),
            document.querySelector('#playerProfileModal .player-profile-banner'));
        for (const card of document.querySelectorAll('.modal-card'))
            makeDraggable(card, card.querySelector('h3'));
    }

    // ---- shortcut guard ----

    function guardShortcuts(event) {
        const key = typeof event.key === 'string' ? event.key : '';
        if (BLOCKED_KEYS.has(key) || ((event.ctrlKey || event.metaKey) && BLOCKED_CTRL_KEYS.has(key.toLowerCase()))) {
            event.preventDefault();
            event.stopPropagation();
        }
    }

    document.addEventListener('keydown', guardShortcuts, true);
    document.addEventListener('contextmenu', (event) => event.preventDefault());
    document.getElementById('packResourcesEdit')?.addEventListener('click', editSelectedResource);
    bindDraggableDialogs();

    const exported = { openConfigEditor };
    window.VTX.exportModule('configEditor', exported);
})();
