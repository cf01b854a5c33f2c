/*
 * The mini avatar on the pages: any element becomes a surface that shows a player's figure. One
 * renderer per surface; skins fetched once per player (the promise is cached before it settles, so
 * a list showing one player many times costs one command); animated surfaces run only while they
 * can be seen. Replaces the core's avatar functions on load.
 */
(function () {
    'use strict';

    const MiniAvatar = window.VTX && window.VTX.MiniAvatar;
    if (!MiniAvatar) {
        console.error('[VTX MiniAvatar] renderer indisponível para integrar superfícies');
        return;
    }

    const SOURCE_CACHE_LIMIT = 24;
    const STATE_CLASSES = ['is-loading', 'is-ready', 'is-fallback'];
    const VARIANT_CLASSES = MiniAvatar.VARIANTS.map((v) => `mini-avatar-surface--${v}`);

    const records = new Map();
    const sourceCache = new Map();
    // Players with a mounted surface, with how many surfaces show each. Their skins stay cached
    // whatever the limit, which bounds only the players no surface shows (`unshownSources`, least
    // recently used first): a list longer than the limit would otherwise fetch every row's skin
    // again each time it is drawn.
    const shownPlayers = new Map();
    const unshownSources = new Set();

    function countShown(uuid, step) {
        if (!uuid)
            return;
        const count = (shownPlayers.get(uuid) ?? 0) + step;
        if (count > 0) {
            shownPlayers.set(uuid, count);
            unshownSources.delete(uuid);
        } else {
            shownPlayers.delete(uuid);
            if (sourceCache.has(uuid)) {
                unshownSources.add(uuid);
                trimSourceCache();
            }
        }
    }

    function trimSourceCache() {
        for (const key of unshownSources) {
            if (unshownSources.size <= SOURCE_CACHE_LIMIT)
                break;
            unshownSources.delete(key);
            sourceCache.delete(key);
        }
    }

    function touchSource(key) {
        if (!shownPlayers.has(key)) {
            unshownSources.delete(key);
            unshownSources.add(key);
        }
    }

    function forgetSource(key) {
        sourceCache.delete(key);
        unshownSources.delete(key);
    }

    function normalizeUuid(value) {
        return value === null || value === undefined ? '' : String(value).trim().replace(/-/g, '').toLowerCase();
    }

    function trimmed(value) {
        return value === null || value === undefined ? '' : String(value).trim();
    }

    function firstPresent(...values) {
        for (const value of values) {
            if (value !== null && value !== undefined && String(value).trim() !== '')
                return value;
        }
        return '';
    }

    function currentUuid() {
        return normalizeUuid(window.vtxCurrentPlayer && window.vtxCurrentPlayer.uuid);
    }

    function cameraDefault(variant) {
        return variant === 'head' ? 'quarter-right' : 'front';
    }

    function motionDefault(variant) {
        return variant === 'head' ? 'off' : 'full';
    }

    function listed(list, value, fallback) {
        return list.includes(value) ? value : fallback;
    }

    function contextOf(host) {
        if (host.closest && host.closest('#page-home'))
            return 'home';
        if (host.closest && host.closest('#page-profile'))
            return 'profile';
        return 'static';
    }

    // ── Skin sources ────────────────────────────────────────────────────────────────────────────

    function loadSkinSource(uuid, username) {
        const key = normalizeUuid(uuid);
        if (!key)
            return Promise.resolve(null);
        if (sourceCache.has(key)) {
            touchSource(key);
            return sourceCache.get(key);
        }
        const name = trimmed(username);
        const request = key === currentUuid()
            ? window.bridgeInvoke('auth_get_skin_data_url')
            : window.bridgeInvoke('auth_get_skin_data_url_by_uuid', { uuid: key, username: name || null });
        const promise = Promise.resolve(request).then(
            (answer) => (answer ? String(answer) : null),
            (error) => {
                console.warn(`[VTX MiniAvatar] skin ${key} indisponível:`, error);
                return null;
            },
        );
        sourceCache.set(key, promise);
        touchSource(key);
        trimSourceCache();
        return promise;
    }

    // ── Playback ────────────────────────────────────────────────────────────────────────────────

    // Window focus as its focus and blur events last told it.
    let windowFocused = typeof document.hasFocus === 'function' ? document.hasFocus() : true;

    function windowVisible() {
        return !document.hidden && window.vtxIsMinimized !== true;
    }

    function shouldRun(record) {
        if (!windowVisible() || !windowFocused || record.onScreen === false)
            return false;
        const page = document.body.getAttribute('data-page') || 'home';
        if (record.context === 'home')
            return page === 'home';
        if (record.context === 'profile')
            return page === 'profile';
        return true;
    }

    // A running renderer is left alone: starting it again would redraw its first frame mid-cycle.
    function applyPlayback(record) {
        if (!record.renderer || record.motion === 'off')
            return;
        if (shouldRun(record)) {
            if (record.renderer.paused)
                record.renderer.start();
        } else if (!record.renderer.paused) {
            record.renderer.pause();
        }
    }

    // Animated surfaces also stop while scrolled or laid out of sight.
    const sightings = typeof IntersectionObserver === 'function'
        ? new IntersectionObserver((entries) => {
            for (const entry of entries) {
                const record = records.get(entry.target);
                if (!record)
                    continue;
                record.onScreen = entry.isIntersecting;
                applyPlayback(record);
            }
        })
        : null;

    function watchSight(record) {
        if (!sightings)
            return;
        if (record.motion === 'off') {
            sightings.unobserve(record.host);
            record.onScreen = true;
        } else {
            sightings.observe(record.host);
        }
    }

    function dropRecord(record) {
        if (records.get(record.host) === record) {
            sightings?.unobserve(record.host);
            countShown(record.uuid, -1);
        }
        try {
            record.renderer?.destroy();
        } catch (_) {
            // A renderer that fails to stop is forgotten all the same.
        }
        records.delete(record.host);
    }

    function refreshPlayback() {
        for (const record of Array.from(records.values())) {
            if (!record.host.isConnected)
                dropRecord(record);
            else
                applyPlayback(record);
        }
    }

    // ── Mounting ────────────────────────────────────────────────────────────────────────────────

    function prepareHost(host, variant, canvasClass) {
        for (const child of Array.from(host.children)) {
            const keep = child.classList.contains('mini-avatar-canvas') ||
                child.classList.contains('avatar-frame-overlay-img');
            if (!keep)
                child.remove();
        }
        for (const node of Array.from(host.childNodes)) {
            if (node.nodeType === Node.TEXT_NODE)
                node.remove();
        }
        let canvas = host.querySelector(':scope > canvas.mini-avatar-canvas');
        if (!canvas) {
            canvas = document.createElement('canvas');
            canvas.className = 'mini-avatar-canvas';
            canvas.setAttribute('aria-hidden', 'true');
            canvas.setAttribute('draggable', 'false');
        }
        if (host.firstChild !== canvas)
            host.insertBefore(canvas, host.firstChild);
        for (const name of String(canvasClass || '').split(/\s+/).filter(Boolean))
            canvas.classList.add(name);
        host.classList.remove(...VARIANT_CLASSES, 'is-ready', 'is-fallback');
        host.classList.add('mini-avatar-surface', `mini-avatar-surface--${variant}`, 'is-loading');
        return canvas;
    }

    async function mountMiniAvatar(host, player, options) {
        if (!host)
            return null;
        const opts = options || {};
        const who = player || {};
        const uuid = normalizeUuid(firstPresent(who.uuid, opts.uuid, host.getAttribute('data-mini-avatar-uuid')));
        const username = trimmed(firstPresent(who.username, opts.username,
            host.getAttribute('data-mini-avatar-username')));
        const variant = listed(MiniAvatar.VARIANTS, opts.variant, 'head');
        const camera = listed(MiniAvatar.CAMERAS, opts.camera, cameraDefault(variant));
        const emote = listed(MiniAvatar.EMOTES, opts.emote, 'idle');
        const motion = listed(MiniAvatar.MOTION_MODES, opts.motion, motionDefault(variant));
        const context = ['home', 'profile', 'static'].includes(opts.context) ? opts.context : contextOf(host);
        const cacheKey = uuid || `fallback:${(username || 'player').toLowerCase()}`;

        host.setAttribute('data-mini-avatar-uuid', uuid);
        host.setAttribute('data-mini-avatar-username', username);
        host.setAttribute('data-mini-avatar-variant', variant);
        host.setAttribute('data-mini-avatar-camera', camera);
        host.setAttribute('data-mini-avatar-emote', emote);
        host.setAttribute('data-mini-avatar-motion', motion);
        const canvas = prepareHost(host, variant, opts.canvasClass);

        let record = records.get(host);
        if (record && record.canvas !== canvas) {
            dropRecord(record);
            record = null;
        }
        if (!record) {
            const renderer = await MiniAvatar.createRenderer(canvas, { variant, camera, emote, motion, autoStart: false });
            record = records.get(host);
            if (record && record.canvas === canvas) {
                renderer.destroy();
            } else {
                record = { host, canvas, renderer, generation: 0 };
                records.set(host, record);
            }
        } else {
            record.renderer.setVariant(variant);
            record.renderer.setCamera(camera);
            record.renderer.setMotion(motion);
            record.renderer.play(emote);
        }
        if (record.uuid !== uuid) {
            countShown(record.uuid, -1);
            countShown(uuid, 1);
        }
        Object.assign(record, { uuid, username, variant, camera, emote, motion, context });
        watchSight(record);
        record.generation += 1;
        const generation = record.generation;
        const stale = () => record.generation !== generation || !host.isConnected || records.get(host) !== record;

        const source = await loadSkinSource(uuid, username);
        if (stale())
            return record.renderer;
        let model = opts.model;
        if (!model && uuid && uuid === currentUuid()) {
            try {
                model = window.localStorage.getItem('vtx_active_skin_model') || 'default';
            } catch (_) {
                model = 'default';
            }
        }
        const skin = await record.renderer.setSkin(source, { cacheKey, model: model || 'default', outerLayer: true });
        if (stale())
            return record.renderer;
        record.renderer.play(emote);
        if (motion !== 'off')
            applyPlayback(record);
        else
            record.renderer.renderFrame(0);
        host.classList.remove('is-loading');
        host.classList.add('is-ready');
        host.classList.toggle('is-fallback', Boolean(skin && skin.fallback));
        return record.renderer;
    }

    function hydrateMiniAvatars(root) {
        const base = root || document;
        const hosts = [];
        if (base.nodeType === Node.ELEMENT_NODE && base.hasAttribute('data-mini-avatar-uuid'))
            hosts.push(base);
        if (typeof base.querySelectorAll === 'function')
            hosts.push(...base.querySelectorAll('[data-mini-avatar-uuid]'));
        for (const host of hosts) {
            const variant = listed(MiniAvatar.VARIANTS, host.getAttribute('data-mini-avatar-variant'), 'head');
            const motion = host.getAttribute('data-mini-avatar-motion');
            mountMiniAvatar(host, null, {
                variant,
                camera: host.getAttribute('data-mini-avatar-camera') || cameraDefault(variant),
                emote: host.getAttribute('data-mini-avatar-emote') || 'idle',
                motion: motion || motionDefault(variant),
            }).catch((error) => console.warn('[VTX MiniAvatar] montagem falhou:', error));
        }
        for (const record of Array.from(records.values())) {
            if (!record.host.isConnected)
                dropRecord(record);
        }
    }

    function removeSurface(host) {
        const record = records.get(host);
        if (record)
            dropRecord(record);
        host.querySelector(':scope > canvas.mini-avatar-canvas')?.remove();
        host.classList.remove('mini-avatar-surface', ...VARIANT_CLASSES, ...STATE_CLASSES);
    }

    function runMount(promise) {
        return promise.catch((error) => {
            console.warn('[VTX MiniAvatar] montagem falhou:', error);
            return null;
        });
    }

    function setPlayerAvatarEl(host, uuid, username, options) {
        if (!host)
            return Promise.resolve(null);
        if (!normalizeUuid(uuid)) {
            removeSurface(host);
            return Promise.resolve(null);
        }
        const opts = options || {};
        const variant = listed(MiniAvatar.VARIANTS, opts.variant, 'head');
        return runMount(mountMiniAvatar(host, { uuid, username }, {
            variant,
            camera: opts.camera || cameraDefault(variant),
            emote: opts.emote || 'idle',
            motion: opts.motion || 'off',
            context: opts.context || 'static',
            canvasClass: opts.className,
            model: opts.model,
        }));
    }

    // ── The home figure ─────────────────────────────────────────────────────────────────────────

    function heroHost() {
        return document.getElementById('heroSkinFigure');
    }

    function setHeroSkinFigure(uuid, forceRefresh) {
        const host = heroHost();
        if (!host)
            return Promise.resolve(null);
        if (!normalizeUuid(uuid)) {
            removeSurface(host);
            host.classList.remove('is-visible');
            return Promise.resolve(null);
        }
        if (forceRefresh)
            invalidatePlayerAvatar(uuid, { rerender: false });
        const name = window.vtxCurrentPlayer ? window.vtxCurrentPlayer.username : '';
        const mount = runMount(mountMiniAvatar(host, { uuid, username: name }, {
            variant: 'hero',
            camera: 'quarter-left',
            emote: host.getAttribute('data-is-loading') === '1' ? 'dance' : 'idle',
            motion: 'full',
            context: 'home',
        })).then((renderer) => {
            if (renderer)
                host.classList.add('is-visible');
            return renderer;
        });
        bindHeroPlaySkinHover();
        return mount;
    }

    function heroRenderer() {
        const host = heroHost();
        const record = host ? records.get(host) : null;
        return record && record.renderer ? record : null;
    }

    function setHeroSkinLoading(loading) {
        const record = heroRenderer();
        if (!record)
            return;
        if (loading) {
            record.host.setAttribute('data-is-loading', '1');
            record.emote = 'dance';
            record.renderer.play('dance');
        } else {
            record.host.removeAttribute('data-is-loading');
            record.emote = 'idle';
            record.renderer.play('idle');
        }
        applyPlayback(record);
    }

    function bindHeroPlaySkinHover() {
        for (const id of ['heroPlayBtn', 'heroInstallBtn']) {
            const button = document.getElementById(id);
            if (!button || button.getAttribute('data-hero-mini-avatar-bound') === '1')
                continue;
            button.setAttribute('data-hero-mini-avatar-bound', '1');
            const play = (emote) => {
                const record = heroRenderer();
                if (!record || record.host.getAttribute('data-is-loading') === '1')
                    return;
                if (emote === 'wave' && button.disabled)
                    return;
                record.renderer.play(emote);
                applyPlayback(record);
            };
            button.addEventListener('mouseenter', () => play('wave'));
            button.addEventListener('focus', () => play('wave'));
            button.addEventListener('mouseleave', () => play('idle'));
            button.addEventListener('blur', () => play('idle'));
        }
    }

    // ── Refreshes ───────────────────────────────────────────────────────────────────────────────

    function remount(record, username) {
        return runMount(mountMiniAvatar(record.host, { uuid: record.uuid, username: username || record.username }, {
            variant: record.variant,
            camera: record.camera,
            emote: record.emote,
            motion: record.motion,
            context: record.context,
        }));
    }

    function invalidatePlayerAvatar(uuid, options) {
        const key = normalizeUuid(uuid);
        if (!key)
            return;
        forgetSource(key);
        MiniAvatar.invalidateSkin(key);
        if (options && options.rerender === false)
            return;
        for (const record of Array.from(records.values())) {
            if (record.uuid === key && record.host.isConnected)
                remount(record);
        }
    }

    function refreshProfileMiniAvatars(uuid, username) {
        const host = document.getElementById('profileAvatar');
        return host ? setPlayerAvatarEl(host, uuid, username) : Promise.resolve(null);
    }

    function refreshAllPlayerAvatars(uuid, username, options) {
        const key = normalizeUuid(firstPresent(uuid, window.vtxCurrentPlayer && window.vtxCurrentPlayer.uuid));
        if (!key)
            return;
        const name = trimmed(firstPresent(username, window.vtxCurrentPlayer && window.vtxCurrentPlayer.username));
        if (options && options.invalidate)
            invalidatePlayerAvatar(key, { rerender: false });
        const own = ['homeProfileAvatar', 'walletAvatar', 'profileAvatar', 'heroSkinFigure'];
        for (const id of ['homeProfileAvatar', 'walletAvatar']) {
            const host = document.getElementById(id);
            if (host)
                setPlayerAvatarEl(host, key, name);
        }
        refreshProfileMiniAvatars(key, name);
        setHeroSkinFigure(key, false);
        for (const record of Array.from(records.values())) {
            if (record.uuid === key && record.host.isConnected && !own.includes(record.host.id))
                remount(record, name);
        }
        for (const op of ['refreshRecentDonations', 'refreshTopDonators']) {
            if (typeof window[op] !== 'function')
                continue;
            try {
                Promise.resolve(window[op]()).catch(() => {});
            } catch (_) {
                // The store's lists redraw at their next refresh.
            }
        }
    }

    // ── Set-up ──────────────────────────────────────────────────────────────────────────────────

    vtxWhenSeenChanges(refreshPlayback);
    for (const [name, focused] of [['focus', true], ['blur', false]]) {
        window.addEventListener(name, (event) => {
            if (event.target !== window)
                return;
            windowFocused = focused;
            refreshPlayback();
        });
    }

    function observe() {
        if (!document.body)
            return;
        new MutationObserver((mutations) => {
            for (const mutation of mutations) {
                for (const node of mutation.addedNodes) {
                    if (node.nodeType === Node.ELEMENT_NODE)
                        hydrateMiniAvatars(node);
                }
            }
        }).observe(document.body, { childList: true, subtree: true });
    }
    if (document.body)
        observe();
    else
        document.addEventListener('DOMContentLoaded', observe, { once: true });

    const exported = {
        mountMiniAvatar,
        hydrateMiniAvatars,
        setPlayerAvatarEl,
        setHeroSkinFigure,
        setHeroSkinLoading,
        bindHeroPlaySkinHover,
        refreshProfileMiniAvatars,
        invalidatePlayerAvatar,
        refreshAllPlayerAvatars,
    };
    window.VTX.exportModule('miniAvatarSurfaces', exported);
})();
