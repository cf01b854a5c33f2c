/*
 * Skins page: the local skin and cape library in the manager dialog: the grids of tiles, picking a
 * tile, importing a file and deleting one. Skins and capes differ only in the table below.
 */
(function (S) {
    'use strict';

    const st = S.state;

    const KINDS = {
        skin: {
            grid: 'localSkinsGrid',
            list: 'skins',
            selected: 'selectedSkin',
            activePath: () => (st.pendingSkinRemoval ? null : st.activeSkinPath),
            clearActive: () => S.setActiveSkinPath(null),
            isActivePath: (path) => S.samePath(path, st.activeSkinPath),
            empty: 'Nenhuma skin importada.<br>Clique em <strong>Importar</strong> para adicionar.',
            useTitle: 'Usar skin',
            deleteTitle: 'Excluir skin da galeria',
            listCommand: 'auth_list_local_skins',
            importCommand: 'auth_import_local_skin',
            deleteCommand: 'auth_delete_local_skin',
            gated: false,
        },
        cape: {
            grid: 'localCapesGrid',
            list: 'capes',
            selected: 'selectedCape',
            activePath: () => st.activeCapePath,
            clearActive: () => S.setActiveCapePath(null),
            isActivePath: (path) => S.samePath(path, st.activeCapePath),
            empty: 'Nenhuma capa importada.<br>Clique em <strong>Importar</strong> para adicionar.',
            useTitle: 'Usar capa',
            deleteTitle: 'Excluir capa da galeria',
            listCommand: 'auth_list_local_capes',
            importCommand: 'auth_import_local_cape',
            deleteCommand: 'auth_delete_local_cape',
            gated: true,
        },
    };

    function tileButton(text, title, className, onClick) {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = className;
        button.textContent = text;
        button.title = title;
        button.addEventListener('click', (event) => {
            event.stopPropagation();
            onClick();
        });
        return button;
    }

    function renderGrid(kindName) {
        const kind = KINDS[kindName];
        const grid = S.el(kind.grid);
        if (!grid)
            return;
        grid.replaceChildren();
        if (kind.gated && !S.hasCapePermission())
            return;
        const list = st[kind.list];
        if (!list.length) {
            const empty = document.createElement('div');
            empty.className = 'skin-manager-empty';
            // Fixed markup of this page, no service value in it.
            empty.innerHTML = kind.empty;
            grid.append(empty);
            return;
        }
        const activePath = kind.activePath();
        const selected = st[kind.selected];
        for (const entry of list) {
            const tile = document.createElement('div');
            tile.className = 'skin-tile';
            const active = S.samePath(entry.path, activePath);
            tile.classList.toggle('is-active', active);
            tile.classList.toggle('is-selected', Boolean(selected) && S.samePath(entry.path, selected.path));
            tile.setAttribute('data-texture-name', String(entry.name ?? ''));
            const thumb = document.createElement('img');
            thumb.className = 'skin-tile-thumb';
            thumb.alt = '';
            thumb.draggable = false;
            S.textureTilePreviewDataUrl(entry.base64).then((src) => {
                thumb.src = src;
            });
            const name = document.createElement('span');
            name.className = 'skin-tile-name';
            name.textContent = String(entry.name ?? '');
            tile.append(thumb, name);
            if (active) {
                const badge = document.createElement('span');
                badge.className = 'skin-tile-badge';
                badge.textContent = '✓ Ativa';
                tile.append(badge);
            } else {
                tile.append(tileButton('✓', kind.useTitle, 'skin-tile-use', () => select(kindName, entry)));
            }
            tile.append(tileButton('✕', kind.deleteTitle, 'skin-tile-delete', () => deleteEntry(kindName, entry)));
            tile.addEventListener('click', () => select(kindName, entry));
            grid.append(tile);
        }
    }

    S.renderLocalSkins = () => renderGrid('skin');
    S.renderLocalCapes = () => renderGrid('cape');

    function select(kindName, entry) {
        if (kindName === 'cape') {
            if (!S.guardCapePermission())
                return;
            st.pendingCapeRemoval = false;
            st.selectedCape = entry;
        } else {
            st.pendingSkinRemoval = false;
            st.selectedSkin = entry;
            S.updateDeleteSkinButton();
            S.setStatus('', null);
        }
        S.renderLocalSkins();
        S.renderLocalCapes();
        S.updateSkinManagerDraftPreview();
    }

    async function loadList(kindName) {
        const kind = KINDS[kindName];
        try {
            const list = await S.invoke(kind.listCommand);
            st[kind.list] = Array.isArray(list) ? list : [];
        } catch (error) {
            console.error(`${kind.listCommand} failed:`, error);
            st[kind.list] = [];
        }
        renderGrid(kindName);
    }

    async function importFile(kindName, event) {
        const kind = KINDS[kindName];
        if (kind.gated && !S.guardCapePermission())
            return;
        const input = event && event.target;
        const file = input && input.files && input.files[0];
        if (!file)
            return;
        input.value = '';
        try {
            const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
            await S.invoke(kind.importCommand, { bytes, filename: file.name });
            await loadList(kindName);
            const added = st[kind.list].find((e) => e && e.name === file.name);
            if (added)
                select(kindName, added);
        } catch (error) {
            S.setStatus(S.errorText(error), 'error');
        }
    }

    async function deleteEntry(kindName, entry) {
        const kind = KINDS[kindName];
        if (kind.gated && !S.guardCapePermission())
            return;
        try {
            await S.invoke(kind.deleteCommand, { filename: entry.name });
            const selected = st[kind.selected];
            if (selected && selected.name === entry.name)
                st[kind.selected] = null;
            if (kind.isActivePath(entry.path)) {
                kind.clearActive();
                await S.persistActiveTextures();
            }
            await loadList(kindName);
        } catch (error) {
            S.setStatus(S.errorText(error), 'error');
        }
    }

    window.VTX.exportModule('skins', {
        importLocalSkin: (event) => importFile('skin', event),
        importLocalCape: (event) => importFile('cape', event),
    });
})(vtxSkins);
