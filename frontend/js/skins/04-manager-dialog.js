/* Skins page: opening and refreshing the skin manager dialog, and its draft preview. */
(function (S) {
    'use strict';

    const st = S.state;

    S.savedModel = () => S.read(S.KEYS.skinModel) || 'default';

    S.updateDeleteSkinButton = function updateDeleteSkinButton() {
        const button = S.el('btnDeleteSkin');
        if (!button)
            return;
        button.textContent = st.pendingSkinRemoval ? 'DESFAZER REMOÇÃO' : 'REMOVER SKIN';
        button.setAttribute('aria-pressed', st.pendingSkinRemoval ? 'true' : 'false');
    };

    function ensureManagerViewer() {
        if (S.managerViewer)
            return S.managerViewer;
        const container = S.el('skinviewContainer');
        if (!container)
            return null;
        container.style.visibility = 'hidden';
        try {
            S.managerViewer = S.createViewer(container, 280, 300, true);
        } catch (error) {
            throw new Error(`Erro ao inicializar visualizador: ${S.errorText(error)}`);
        }
        return S.managerViewer;
    }

    async function refreshSkinManager() {
        S.el('btnDeleteSkin')?.classList.add('hidden');
        S.setStatus('', null);
        S.setCheckbox(st.useDefault);
        const listed = (command) => S.invoke(command).then((list) => (Array.isArray(list) ? list : []), (error) => {
            console.error(`${command} failed:`, error);
            return [];
        });
        const [stored, skins, capes, session, skinUrl, capeUrl] = await Promise.all([
            S.soft('auth_get_active_textures'),
            listed('auth_list_local_skins'),
            listed('auth_list_local_capes'),
            S.soft('auth_get_session'),
            S.soft('auth_get_skin_data_url'),
            S.soft('auth_get_cape_data_url'),
        ]);
        if (stored && typeof stored === 'object') {
            // The back end's stored paths win over what this page holds.
            if (stored.active_skin_path)
                S.setActiveSkinPath(stored.active_skin_path);
            if (stored.active_cape_path)
                S.setActiveCapePath(stored.active_cape_path);
            if (S.read(S.KEYS.useDefault) === null) {
                const flag = stored.use_launcher_default_skin;
                st.useDefault = typeof flag === 'boolean' ? flag : true;
                S.setCheckbox(st.useDefault);
            } else {
                S.setCheckbox(st.useDefault);
                S.persistActiveTextures();
            }
        } else {
            S.setCheckbox(st.useDefault);
        }
        // The stored session's record fills in what the page's lacks (the rights the capes section
        // reads); what the page learnt since (a balance, a nick style) stays.
        if (session && session.player) {
            const players = window.VTX.module('player');
            players.replacePlayer({ ...session.player, ...(players.currentPlayer() || {}) }, 'skin_manager');
        }
        S.applyCapesSectionLock();

        st.skins = skins;
        st.capes = capes;
        st.selectedSkin = S.findTextureByPath(skins, st.activeSkinPath);
        st.selectedCape = S.hasCapePermission() ? S.findTextureByPath(capes, st.activeCapePath) : null;
        S.renderLocalSkins();
        S.renderLocalCapes();

        const holder = ensureManagerViewer();
        if (!holder)
            throw new Error('Visualizador 3D não inicializou.');

        const localSkin = S.findTextureByPath(skins, st.activeSkinPath);
        let source = S.DEFAULT_SKIN;
        let model = 'default';
        let imported = false;
        if (localSkin) {
            source = localSkin.base64;
            model = S.savedModel();
            imported = true;
        } else if (skinUrl) {
            source = skinUrl;
            model = S.savedModel();
            imported = Boolean(st.activeSkinPath);
        }
        await S.loadViewerSkin(holder, source, model);
        S.el('skinviewContainer').style.visibility = '';
        S.el('btnDeleteSkin')?.classList.toggle('hidden', !imported);
        S.updateDeleteSkinButton();

        const capeSource = (st.selectedCape && st.selectedCape.base64) || capeUrl || null;
        const capeButton = S.el('btnDeleteCape');
        if (capeSource) {
            try {
                await S.loadViewerCape(holder, capeSource);
            } catch (error) {
                console.warn('capa do preview:', error);
            }
            capeButton?.classList.toggle('hidden', !S.hasCapePermission());
        } else {
            await S.loadViewerCape(holder, null);
            capeButton?.classList.add('hidden');
        }
        S.setStatus('', null);
    }

    S.refreshSkinManager = async function guardedRefresh() {
        try {
            await refreshSkinManager();
        } catch (error) {
            S.setStatus(S.errorText(error), 'error');
        }
    };

    S.takeSnapshot = function takeSnapshot() {
        st.pendingSkinRemoval = false;
        st.pendingCapeRemoval = false;
        st.snapshot = {
            activeSkinPath: st.activeSkinPath,
            activeCapePath: st.activeCapePath,
            useDefault: st.useDefault,
            model: S.read(S.KEYS.skinModel) || 'default',
            skinKey: st.selectedSkin ? st.selectedSkin.base64 : null,
            capeKey: st.selectedCape ? st.selectedCape.base64 : null,
        };
        S.updateDeleteSkinButton();
    };

    async function openSkinManager() {
        try {
            S.el('modalSkinManager')?.classList.remove('hidden');
            S.setStatus('', null);
            S.setCheckbox(st.useDefault);
            await S.twoFrames();
            await S.refreshSkinManager();
            S.takeSnapshot();
            S.updateSkinViewersRenderState();
        } catch (error) {
            S.setStatus(`Erro ao abrir gerenciador: ${S.errorText(error)}`, 'error');
        }
    }

    S.closeSkinManager = function closeSkinManager() {
        S.el('modalSkinManager')?.classList.add('hidden');
        S.setStatus('', null);
        st.selectedSkin = null;
        st.selectedCape = null;
        st.snapshot = null;
        st.pendingSkinRemoval = false;
        st.pendingCapeRemoval = false;
        S.updateSkinViewersRenderState();
    };

    async function mojangSkinDataUrl() {
        return S.skinBytesToDataUrl(await S.soft('auth_fetch_mojang_skin'));
    }

    S.updateSkinManagerDraftPreview = async function updateSkinManagerDraftPreview() {
        const holder = S.managerViewer;
        if (!holder)
            return;
        const model = S.savedModel();
        try {
            if (st.pendingCapeRemoval)
                await S.loadViewerCape(holder, null);
            else if (st.selectedCape)
                await S.loadViewerCape(holder, st.selectedCape.base64);
            else
                await S.loadViewerCape(holder, (await S.soft('auth_get_cape_data_url')) || null);
        } catch (error) {
            console.warn('capa do preview:', error);
        }
        const ticked = Boolean(S.checkbox()?.checked);
        if (st.pendingSkinRemoval) {
            const mojang = ticked ? null : await mojangSkinDataUrl();
            await S.loadViewerSkin(holder, mojang || S.DEFAULT_SKIN, 'default');
            return;
        }
        if (st.selectedSkin) {
            await S.loadViewerSkin(holder, st.selectedSkin.base64, model);
            return;
        }
        if (!ticked) {
            const mojang = await mojangSkinDataUrl();
            if (mojang) {
                await S.loadViewerSkin(holder, mojang, 'default');
                return;
            }
            const session = await S.soft('auth_get_session');
            const name = session && session.player && session.player.username;
            if (name) {
                const url = `${S.AVATAR_SERVICE}/skin/${encodeURIComponent(name)}?t=${Date.now()}`;
                await S.loadViewerSkin(holder, url, 'default');
                return;
            }
        }
        await S.loadViewerSkin(holder, (await S.soft('auth_get_skin_data_url')) || S.DEFAULT_SKIN, model);
    };

    window.VTX.exportModule('skins', { openSkinManager });
})(vtxSkins);
