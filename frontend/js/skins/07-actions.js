/* Skins page: the removal toggles, the default-skin check box, saving and cancelling the dialog. */
(function (S) {
    'use strict';

    const st = S.state;

    function deleteSkin() {
        st.pendingSkinRemoval = !st.pendingSkinRemoval;
        if (st.pendingSkinRemoval) {
            st.selectedSkin = null;
            S.setStatus('Remoção marcada. Clique em Salvar alterações para confirmar.', 'ok');
        } else {
            st.selectedSkin = S.findTextureByPath(st.skins, st.activeSkinPath);
            S.setStatus('', null);
        }
        S.updateDeleteSkinButton();
        S.renderLocalSkins();
        S.updateSkinManagerDraftPreview();
    }

    function deleteCape() {
        if (!S.guardCapePermission())
            return;
        st.pendingCapeRemoval = true;
        st.selectedCape = null;
        S.setStatus('', null);
        S.renderLocalCapes();
        S.updateSkinManagerDraftPreview();
    }

    function onUseLauncherDefaultSkinChange() {
        if (!S.managerOpen())
            return;
        S.setStatus('', null);
        S.updateSkinManagerDraftPreview();
    }

    function updateSkinPreviewModel() {
        const holder = S.managerViewer;
        if (!holder || !holder.skinSource)
            return;
        const checked = document.querySelector('input[name="skinModel"]:checked');
        S.loadViewerSkin(holder, holder.skinSource, checked ? checked.value : 'classic');
    }

    // No local skin chosen: the account gets the vendor skin (unless the launcher's default is
    // wanted) or else the launcher's default skin.
    async function applyPreferredSkinFallback() {
        st.selectedSkin = null;
        S.setActiveSkinPath(null);
        await S.persistActiveTextures();
        if (!st.useDefault) {
            try {
                const bytes = await S.invoke('auth_fetch_mojang_skin');
                if (Array.isArray(bytes) && bytes.length > 64) {
                    await S.invoke('auth_upload_skin', { bytes, model: 'classic' });
                    return;
                }
            } catch (error) {
                console.warn('skin da conta Mojang:', error);
                return;
            }
        }
        await S.invoke('auth_apply_default_skin');
    }

    async function saveSkin(snapshot) {
        if (st.pendingSkinRemoval) {
            await applyPreferredSkinFallback();
            return;
        }
        if (st.selectedSkin) {
            const checked = document.querySelector('input[name="skinModel"]:checked');
            const model = checked ? checked.value : 'classic';
            const bytes = S.dataUrlToBytes(st.selectedSkin.base64);
            await S.invoke('auth_upload_skin', { bytes, model });
            const pathChanged = !S.samePath(st.selectedSkin.path, snapshot.activeSkinPath);
            const contentChanged = st.selectedSkin.base64 !== snapshot.skinKey;
            if (pathChanged || contentChanged)
                S.setActiveSkinPath(st.selectedSkin.path);
            if (pathChanged || contentChanged || model !== (snapshot.model || 'default'))
                S.write(S.KEYS.skinModel, model);
            return;
        }
        if (!st.activeSkinPath && st.useDefault !== snapshot.useDefault)
            await applyPreferredSkinFallback();
    }

    async function saveCape(snapshot) {
        if (!S.hasCapePermission())
            return;
        if (st.pendingCapeRemoval) {
            await S.invoke('auth_delete_cape');
            S.setActiveCapePath(null);
            return;
        }
        const cape = st.selectedCape;
        if (cape && (!S.samePath(cape.path, snapshot.activeCapePath) || cape.base64 !== snapshot.capeKey)) {
            await S.invoke('auth_upload_cape', { bytes: S.dataUrlToBytes(cape.base64) });
            S.setActiveCapePath(cape.path);
        }
    }

    async function saveSkinManager() {
        S.setStatus('', null);
        S.setUseLauncherDefaultSkin(Boolean(S.checkbox()?.checked));
        const snapshot = st.snapshot || {};
        try {
            await saveSkin(snapshot);
            await saveCape(snapshot);
            await S.persistActiveTextures();
            await S.invoke('auth_export_active_textures');
            const player = window.vtxCurrentPlayer;
            if (player && player.uuid)
                window.VTX.module('miniAvatarSurfaces').refreshAllPlayerAvatars(player.uuid, player.username, { invalidate: true });
        } catch (error) {
            S.setStatus(S.errorText(error), 'error');
            return;
        }
        S.closeSkinManager();
        await window.VTX.module('profile').refreshProfile();
    }

    async function cancelSkinManager() {
        const snapshot = st.snapshot;
        if (!snapshot) {
            S.closeSkinManager();
            return;
        }
        S.setActiveSkinPath(snapshot.activeSkinPath);
        S.setActiveCapePath(snapshot.activeCapePath);
        S.setUseLauncherDefaultSkin(snapshot.useDefault);
        S.write(S.KEYS.skinModel, snapshot.model === 'default' ? null : snapshot.model);
        await S.persistActiveTextures();
        S.closeSkinManager();
        await window.VTX.module('profile').refreshProfile();
    }

    window.VTX.exportModule('skins', {
        deleteSkin,
        deleteCape,
        onUseLauncherDefaultSkinChange,
        updateSkinPreviewModel,
        saveSkinManager,
        cancelSkinManager,
    });
})(vtxSkins);
