/*
 * Skins page: the skin manager's state and the small conversions it needs. The launcher's texture
 * choice lives in local storage and, through `persistActiveTextures`, in the back end; it is sent
 * only when the player changes it, so a fresh page never erases what the back end stored.
 */
(function (S) {
    'use strict';

    function readFlag() {
        const raw = S.read(S.KEYS.useDefault);
        return raw === '1' || raw === 'true';
    }

    S.state = {
        skins: [],
        capes: [],
        selectedSkin: null,
        selectedCape: null,
        activeSkinPath: S.read(S.KEYS.skinPath),
        activeCapePath: S.read(S.KEYS.capePath),
        useDefault: readFlag(),
        snapshot: null,
        pendingSkinRemoval: false,
        pendingCapeRemoval: false,
    };

    S.setStatus = function setSkinManagerStatus(text, kind) {
        const line = S.el('skinManagerError');
        if (!line)
            return;
        line.textContent = text || '';
        line.classList.toggle('is-error', Boolean(text) && kind === 'error');
        line.classList.toggle('is-ok', Boolean(text) && kind === 'ok');
    };

    S.checkbox = () => S.el('useLauncherDefaultSkin');

    S.setCheckbox = function setCheckbox(value) {
        const box = S.checkbox();
        if (box)
            box.checked = Boolean(value);
    };

    S.setUseLauncherDefaultSkin = function setUseLauncherDefaultSkin(value) {
        S.state.useDefault = Boolean(value);
        S.write(S.KEYS.useDefault, value ? '1' : '0');
        S.setCheckbox(value);
    };

    S.setActiveSkinPath = function setActiveSkinPath(path) {
        S.state.activeSkinPath = path || null;
        S.write(S.KEYS.skinPath, path || null);
    };

    S.setActiveCapePath = function setActiveCapePath(path) {
        S.state.activeCapePath = path || null;
        S.write(S.KEYS.capePath, path || null);
    };

    S.persistActiveTextures = async function persistActiveTextures() {
        try {
            await S.invoke('auth_save_active_textures', {
                skinPath: S.read(S.KEYS.skinPath),
                capePath: S.read(S.KEYS.capePath),
                useLauncherDefaultSkin: S.state.useDefault,
            });
        } catch (error) {
            console.warn('auth_save_active_textures failed:', error);
        }
    };

    S.dataUrlToBytes = function dataUrlToBytes(dataUrl) {
        if (typeof dataUrl !== 'string')
            throw new Error('Imagem local inválida.');
        const comma = dataUrl.indexOf(',');
        if (comma < 0)
            throw new Error('Formato de imagem local inválido.');
        const binary = atob(dataUrl.slice(comma + 1));
        const bytes = new Array(binary.length);
        for (let i = 0; i < binary.length; i++)
            bytes[i] = binary.charCodeAt(i);
        return bytes;
    };

    S.skinBytesToDataUrl = function skinBytesToDataUrl(bytes) {
        if (!Array.isArray(bytes) || bytes.length < 64)
            return null;
        let binary = '';
        for (let i = 0; i < bytes.length; i += 32768)
            binary += String.fromCharCode(...bytes.slice(i, i + 32768));
        return `data:image/png;base64,${btoa(binary)}`;
    };

    S.loadImage = function loadImage(src) {
        return new Promise((resolve, reject) => {
            const image = new Image();
            image.onload = () => resolve(image);
            image.onerror = () => reject(new Error('imagem não carregou'));
            image.src = src;
        });
    };

    // The face of the head, enlarged without smoothing, as the tile's thumbnail.
    S.textureTilePreviewDataUrl = async function textureTilePreviewDataUrl(dataUrl) {
        let image;
        try {
            image = await S.loadImage(dataUrl);
        } catch (_) {
            return dataUrl;
        }
        const w = image.naturalWidth;
        const h = image.naturalHeight;
        if (w < 8 || h < 8)
            return dataUrl;
        const x = Math.min(8, w - 8);
        const y = Math.min(8, h - 8);
        const canvas = document.createElement('canvas');
        canvas.width = 48;
        canvas.height = 48;
        const ctx = canvas.getContext('2d');
        ctx.imageSmoothingEnabled = false;
        ctx.drawImage(image, x, y, 8, 8, 0, 0, 48, 48);
        return canvas.toDataURL('image/png');
    };
})(vtxSkins);
