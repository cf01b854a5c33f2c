/*
 * Skins page, shared part: the three-dimensional viewer helpers, the profile's character preview
 * and the pausing of both viewers while they cannot be seen. The files of this folder are joined
 * in name order into one wrapped script; they share `vtxSkins`, the page's state and helpers, which
 * is also published as the module's `vtxSkins`.
 */
var vtxSkins = {
    DEFAULT_SKIN: 'img/default_skin.png',
    // The public avatar service that serves a skin image by player name (draft preview only).
    AVATAR_SERVICE: 'https://mc-heads.net',
    KEYS: {
        skinPath: 'vtx_active_skin_path',
        capePath: 'vtx_active_cape_path',
        skinModel: 'vtx_active_skin_model',
        useDefault: 'vtx_use_launcher_default_skin',
    },
    mainViewer: null,
    managerViewer: null,
};

(function (S) {
    'use strict';

    S.el = (id) => document.getElementById(id);

    S.errorText = window.VTX.errorText;

    S.invoke = window.bridgeInvoke;

    // A command whose failure gives nothing.
    S.soft = (command, args) => S.invoke(command, args).then((v) => v ?? null, (error) => {
        console.warn(`${command} failed:`, error);
        return null;
    });

    S.read = function read(key) {
        try {
            const value = window.localStorage.getItem(key);
            return value === null || value === '' ? null : value;
        } catch (_) {
            return null;
        }
    };

    S.write = function write(key, value) {
        try {
            if (value === null || value === undefined || value === '')
                window.localStorage.removeItem(key);
            else
                window.localStorage.setItem(key, String(value));
        } catch (_) {
            // Local storage refused: the page state still holds the value for this session.
        }
    };

    S.normalizeTexturePath = (path) => String(path ?? '').replace(/\\/g, '/').toLowerCase();

    S.samePath = function samePath(a, b) {
        const x = S.normalizeTexturePath(a);
        return x !== '' && x === S.normalizeTexturePath(b);
    };

    S.findTextureByPath = (list, path) => (Array.isArray(list) ? list : []).find((e) => e && S.samePath(e.path, path))
        || null;

    S.normalizeSkinModel = function normalizeSkinModel(model) {
        const m = String(model ?? '').toLowerCase();
        return m === 'slim' || m === 'alex' ? 'slim' : 'default';
    };

    function viewerLib() {
        return window.skinview3d || null;
    }

    S.createViewer = function createViewer(container, width, height, zoom) {
        const lib = viewerLib();
        if (!lib || typeof lib.SkinViewer !== 'function')
            throw new Error('componente 3D ausente');
        const canvas = document.createElement('canvas');
        container.replaceChildren(canvas);
        // Paused until its box is known to be on the screen (see watchViewerBox).
        const viewer = new lib.SkinViewer({ canvas, width, height, renderPaused: true });
        viewer.controls.enableRotate = true;
        viewer.controls.enableZoom = Boolean(zoom);
        viewer.controls.enablePan = false;
        if (typeof lib.WaveAnimation === 'function')
            viewer.animation = new lib.WaveAnimation();
        if (viewer.playerObject && viewer.playerObject.position)
            viewer.playerObject.position.y = 0;
        const holder = { viewer, canvas, skinSource: null, skinModel: null, capeSource: null, onScreen: false };
        watchViewerBox(holder, container);
        return holder;
    };

    // A viewer draws only while its box is on the screen: not on another page, in a closed dialog
    // or scrolled out of view (and, through updateSkinViewersRenderState, not while the window is
    // hidden or minimised).
    function watchViewerBox(holder, container) {
        if (typeof IntersectionObserver !== 'function') {
            holder.onScreen = true;
            return;
        }
        holder.onScreenWatch = new IntersectionObserver((entries) => {
            holder.onScreen = entries[entries.length - 1].isIntersecting;
            updateSkinViewersRenderState();
        });
        holder.onScreenWatch.observe(container);
    }

    // The profile's preview takes its box's size whenever that changes (a resized window widens
    // the box), so the figure stays centred and unstretched.
    function followBoxSize(holder, container, minWidth, minHeight) {
        if (typeof ResizeObserver !== 'function')
            return;
        holder.sizeWatch = new ResizeObserver(() => {
            const width = Math.max(minWidth, Math.floor(container.clientWidth) || minWidth);
            const height = Math.max(minHeight, Math.floor(container.clientHeight) || minHeight);
            if (!holder.viewer.disposed && (width !== holder.viewer.width || height !== holder.viewer.height))
                holder.viewer.setSize(width, height);
        });
        holder.sizeWatch.observe(container);
    }

    S.disposeViewer = function disposeViewer(holder) {
        holder.onScreenWatch?.disconnect();
        holder.sizeWatch?.disconnect();
        holder.viewer.dispose();
    };

    S.loadViewerSkin = async function loadViewerSkin(holder, source, model) {
        if (!holder)
            return false;
        try {
            await holder.viewer.loadSkin(source, { model: S.normalizeSkinModel(model) });
            holder.skinSource = source;
            holder.skinModel = model;
            return true;
        } catch (error) {
            if (source === S.DEFAULT_SKIN)
                return false;
            try {
                await holder.viewer.loadSkin(S.DEFAULT_SKIN, { model: 'default' });
                holder.skinSource = S.DEFAULT_SKIN;
                holder.skinModel = 'default';
                return true;
            } catch (_) {
                return false;
            }
        }
    };

    S.loadViewerCape = async function loadViewerCape(holder, source) {
        if (!holder)
            return;
        if (!source) {
            holder.viewer.resetCape();
            holder.capeSource = null;
            return;
        }
        await holder.viewer.loadCape(source, { backEquipment: 'cape' });
        holder.capeSource = source;
    };

    function twoFrames() {
        return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    }
    S.twoFrames = twoFrames;

    S.waitForSkinContainer = async function waitForSkinContainer(container) {
        for (let i = 0; i < 12; i++) {
            if (container && container.clientWidth > 0 && container.clientHeight > 0)
                return true;
            await twoFrames();
        }
        return Boolean(container && container.clientWidth > 0 && container.clientHeight > 0);
    };

    // ── Character preview of the profile page ───────────────────────────────────────────────────

    const MAIN_MIN_WIDTH = 260;
    const MAIN_MIN_HEIGHT = 280;

    async function initMainSkinViewer() {
        const container = S.el('mainSkinviewContainer');
        if (!container || !(await S.waitForSkinContainer(container)))
            return null;
        if (S.mainViewer && !container.contains(S.mainViewer.canvas)) {
            S.disposeViewer(S.mainViewer);
            S.mainViewer = null;
        }
        if (!S.mainViewer) {
            const width = Math.max(MAIN_MIN_WIDTH, Math.floor(container.clientWidth) || MAIN_MIN_WIDTH);
            const height = Math.max(MAIN_MIN_HEIGHT, Math.floor(container.clientHeight) || MAIN_MIN_HEIGHT);
            S.mainViewer = S.createViewer(container, width, height, false);
            followBoxSize(S.mainViewer, container, MAIN_MIN_WIDTH, MAIN_MIN_HEIGHT);
        }
        return S.mainViewer;
    }

    async function refreshMainSkinViewer() {
        const container = S.el('mainSkinviewContainer');
        if (!container || !(await S.waitForSkinContainer(container)))
            return;
        const holder = await initMainSkinViewer();
        if (!holder)
            return;
        container.classList.remove('hidden');
        container.style.visibility = '';
        updateSkinViewersRenderState();
        const model = S.read(S.KEYS.skinModel) || 'default';
        try {
            const [skin, cape] = await Promise.all([S.soft('auth_get_skin_data_url'), S.soft('auth_get_cape_data_url')]);
            await S.loadViewerSkin(holder, skin || S.DEFAULT_SKIN, model);
            await S.loadViewerCape(holder, cape || null);
        } catch (error) {
            console.warn('refreshMainSkinViewer:', error);
            await S.loadViewerSkin(holder, S.DEFAULT_SKIN, 'default');
        }
    }

    // ── Render pausing ──────────────────────────────────────────────────────────────────────────

    function windowHidden() {
        return document.hidden || window.vtxIsMinimized === true;
    }

    function currentPage() {
        return document.body.getAttribute('data-page') || 'home';
    }

    S.managerOpen = () => !(S.el('modalSkinManager')?.classList.contains('hidden') ?? true);

    function updateSkinViewersRenderState() {
        const hidden = windowHidden();
        const onProfile = currentPage() === 'profile';
        if (S.mainViewer)
            S.mainViewer.viewer.renderPaused = hidden || !onProfile || !S.mainViewer.onScreen;
        if (S.managerViewer)
            S.managerViewer.viewer.renderPaused = hidden || !(S.managerOpen() || onProfile) ||
                !S.managerViewer.onScreen;
    }

    vtxWhenSeenChanges(updateSkinViewersRenderState);

    S.updateSkinViewersRenderState = updateSkinViewersRenderState;
    window.VTX.exportModule('skins', { vtxSkins: S, initMainSkinViewer, refreshMainSkinViewer,
        updateSkinViewersRenderState });
})(vtxSkins);
