/*
 * The battle pass's local theme catalogue. A track names a theme id; its art comes from the
 * launcher's own files, never from the service. A theme is ready once every picture of it loaded;
 * until then (or when one fails) the surfaces it would dress keep the plain style.
 */
(function () {
    'use strict';

    function frames(root) {
        const family = (name) => Object.freeze({
            base: Object.freeze({ path: `${root}/${name}-frame.png`, highlightLevel: 0 }),
            l1: Object.freeze({ path: `${root}/frames/${name}-frame-l1.png`, highlightLevel: 1 }),
            l2: Object.freeze({ path: `${root}/frames/${name}-frame-l2.png`, highlightLevel: 2 }),
            l3: Object.freeze({ path: `${root}/frames/${name}-frame-l3.png`, highlightLevel: 3 }),
        });
        return Object.freeze({ card: family('card'), info: family('info') });
    }

    function theme(id, name, accent) {
        const root = `assets/battle-pass/themes/${id}`;
        return Object.freeze({
            id,
            name,
            accent,
            cssClass: `battle-pass-theme--${id}`,
            assets: Object.freeze({
                trackTexture: `${root}/track-texture.png`,
                infoTexture: `${root}/info-texture.png`,
                frame: `${root}/card-frame.png`,
                ornament: `${root}/ornament.png`,
                gem: `${root}/gem.png`,
            }),
            frames: frames(root),
        });
    }

    const VTX_BATTLE_PASS_THEMES = Object.freeze({
        'forja-infernal': theme('forja-infernal', 'Forja Infernal', '#E66F36'),
        'abismo-do-end': theme('abismo-do-end', 'Abismo do End', '#9A76D8'),
    });

    function clampLevel(level) {
        const n = Number(level);
        if (!Number.isFinite(n))
            return 0;
        return Math.min(3, Math.max(0, Math.trunc(n)));
    }

    const VTX_BATTLE_PASS_FRAME = Object.freeze({
        resolve(themeValue, context = 'card', highlightLevel = 0) {
            if (!themeValue || !themeValue.frames)
                return null;
            const family = themeValue.frames[context] || themeValue.frames.card;
            if (!family)
                return null;
            const level = clampLevel(highlightLevel);
            return (level > 0 ? family[`l${level}`] : null) || family.base || null;
        },
    });

    // One load per theme and page life: a promise of true (every picture loaded) or false.
    const loads = new Map();
    const ready = new Set();

    function themePaths(themeValue) {
        const paths = new Set(Object.values(themeValue.assets || {}));
        for (const family of Object.values(themeValue.frames || {})) {
            for (const frame of Object.values(family))
                paths.add(frame.path);
        }
        return [...paths].filter(Boolean);
    }

    function loadImage(path) {
        return new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve(true);
            img.onerror = () => resolve(false);
            img.src = path;
        });
    }

    const VTX_BATTLE_PASS_THEME_ASSETS = Object.freeze({
        load(themeValue) {
            if (!themeValue || !themeValue.id)
                return Promise.resolve(false);
            if (!loads.has(themeValue.id)) {
                const paths = themePaths(themeValue);
                loads.set(themeValue.id, Promise.all(paths.map(loadImage)).then((results) => {
                    const ok = results.length > 0 && results.every(Boolean);
                    if (ok)
                        ready.add(themeValue.id);
                    return ok;
                }));
            }
            return loads.get(themeValue.id);
        },
        loadAll(themes) {
            return Promise.all((Array.isArray(themes) ? themes : []).map((t) => VTX_BATTLE_PASS_THEME_ASSETS.load(t)));
        },
        isReady(themeOrId) {
            const id = typeof themeOrId === 'string' ? themeOrId : themeOrId?.id;
            return Boolean(id) && ready.has(id);
        },
    });

    window.VTX.exportModule('battlePassThemes', {
        VTX_BATTLE_PASS_THEMES,
        VTX_BATTLE_PASS_FRAME,
        VTX_BATTLE_PASS_THEME_ASSETS,
    });
})();
