/* Cosmetic registry. */
// The one place that knows the kinds of profile cosmetics (banner, frame, nameplate) and the
// in-game kind: their labels and thumbnail classes, how an item's kind and visual data are found,
// how a nameplate layer is mounted, and how an equipped set or another player's cosmetics are put
// on the elements that show them. The drawing itself is the cosmetics bundle's renderers, looked up
// at each call. It also holds the checks every cosmetic value from the service passes before it
// reaches a style: colours are parsed, addresses resolved, nothing else rides in.
// Reached as VTX.module('cosmeticRegistry').name(...); the names are page globals as well.
(function () {
    'use strict';

    const PROFILE_COSMETIC_KINDS = Object.freeze(['banner', 'frame', 'nameplate']);
    const DEFAULT_COSMETIC_KIND = 'frame';
    const ESSENTIAL_COSMETIC_KIND = 'essential';
    const STORE_COSMETIC_KINDS = Object.freeze([...PROFILE_COSMETIC_KINDS, ESSENTIAL_COSMETIC_KIND]);

    const PICKER_TITLES = Object.freeze({ banner: 'Fundo do perfil', frame: 'Moldura do avatar', nameplate: 'Nameplate' });
    const KIND_PURCHASE_LABELS = Object.freeze({ banner: 'Fundo do perfil', frame: 'Borda do avatar', nameplate: 'Nameplate' });
    const KIND_PURCHASE_TITLES = Object.freeze({ banner: 'Comprar fundo', frame: 'Comprar moldura', nameplate: 'Comprar nameplate' });
    const MARKET_SEARCH_TERMS = Object.freeze({
        banner: 'fundo banner',
        frame: 'borda moldura frame',
        nameplate: 'nameplate placa',
        essential: 'in-game essential emote pet capa',
    });
    const THUMB_CLASSES = Object.freeze({
        banner: 'cosmetic-banner-thumb player-profile-banner',
        frame: 'cosmetic-frame-thumb',
        nameplate: 'cosmetic-nameplate-thumb',
    });
    const STORE_VARIANT_CLASSES = Object.freeze({
        banner: 'store-cosmetic-preview store-cosmetic-preview--banner player-profile-banner',
        frame: 'store-cosmetic-preview store-cosmetic-preview--frame',
    });
    const UNLOCK_VARIANT_CLASSES = Object.freeze({ banner: 'cosmetic-unlock-banner', frame: 'cosmetic-unlock-frame' });
    const PICKER_GRID_IDS = Object.freeze({
        banner: 'cosmeticsBannerGrid',
        frame: 'cosmeticsFrameGrid',
        nameplate: 'cosmeticsNameplateGrid',
    });
    const UNLOCK_HINT_EQUIPPED = 'Já aparece no Início e no Perfil. Troque pelo botão Fundo/Moldura/Nameplate no hero.';
    const UNLOCK_HINT_OWNED = 'Abra o Perfil e use Fundo, Moldura ou Nameplate no hero para equipar.';

    const byId = (id) => () => document.getElementById(id);
    const SELF_COSMETIC_SURFACES = Object.freeze({
        banner: Object.freeze([
            () => document.querySelector('#page-profile .profile-hero-banner'),
            byId('profilePageBackdrop'),
            () => document.getElementById('homeSideBackdrop') ||
                document.querySelector('.home-profile-card .player-profile-banner'),
        ]),
        frame: Object.freeze([byId('profileAvatar'), byId('homeProfileAvatar')]),
    });

    // ---- the checks on values from the service ----

    const HEX_COLOR = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
    const NUMBER = '[-+]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)(?:e[-+]?\\d+)?(?:%|deg|turn|rad|grad)?';
    const COLOR_FUNCTION = new RegExp(`^(?:rgba?|hsla?)\\(\\s*${NUMBER}(?:\\s*[,/]?\\s*${NUMBER}){2,3}\\s*\\)$`, 'i');
    const COLOR_NAME = /^[a-z]{3,32}$/i;

    // A colour a style may take: hex, rgb()/rgba()/hsl()/hsla() of numbers only, or a bare colour
    // name the engine knows. Anything else (a "url(", a "var(", a ";") is null, as if absent.
    function safeCosmeticColor(value) {
        if (typeof value !== 'string')
            return null;
        const text = value.trim();
        if (HEX_COLOR.test(text) || COLOR_FUNCTION.test(text))
            return text;
        if (COLOR_NAME.test(text) && typeof CSS !== 'undefined' && typeof CSS.supports === 'function' &&
            CSS.supports('color', text))
            return text;
        return null;
    }

    // The address an image or video may load: an absolute http(s) address, a data image, or a
    // path of the central service (one leading "/") resolved on the base and kept on its origin.
    // Anything else is the empty text: no image.
    function safeCosmeticUrl(raw, base) {
        if (typeof raw !== 'string')
            return '';
        const text = raw.trim();
        if (!text)
            return '';
        if (/^data:image\//i.test(text))
            return text;
        if (/^https?:/i.test(text)) {
            try {
                const url = new URL(text);
                return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : '';
            } catch (_) {
                return '';
            }
        }
        if (!text.startsWith('/') || text.startsWith('//') || text.startsWith('/\\'))
            return '';
        const root = typeof base === 'string' ? base.trim().replace(/\/+$/, '') : '';
        if (!root)
            return text;
        try {
            const origin = new URL(root).origin;
            const url = new URL(root + text);
            return url.origin === origin ? url.href : '';
        } catch (_) {
            return '';
        }
    }

    // A quoted style url() of a checked address.
    function cssUrlValue(url) {
        const escaped = String(url)
            .replace(/\\/g, '\\\\')
            .replace(/"/g, '\\"')
            .replace(/\r\n|\r|\n|\f/g, '\\a ');
        return `url("${escaped}")`;
    }

    // ---- kinds and items ----

    function lowerTrim(value) {
        return value === null || value === undefined ? '' : String(value).trim().toLowerCase();
    }

    function isProfileCosmeticKind(kind) {
        return PROFILE_COSMETIC_KINDS.includes(lowerTrim(kind));
    }

    function isEssentialCosmeticKind(kind) {
        return lowerTrim(kind) === ESSENTIAL_COSMETIC_KIND;
    }

    function isStoreCosmeticKind(kind) {
        return STORE_COSMETIC_KINDS.includes(lowerTrim(kind));
    }

    function normalizeCosmeticKind(kind, fallback) {
        const value = lowerTrim(kind);
        if (PROFILE_COSMETIC_KINDS.includes(value))
            return value;
        return fallback === undefined ? DEFAULT_COSMETIC_KIND : fallback;
    }

    function kindFromId(itemId) {
        const id = itemId === null || itemId === undefined ? '' : String(itemId);
        for (const kind of PROFILE_COSMETIC_KINDS) {
            if (id.startsWith(`${kind}_`))
                return kind;
        }
        return null;
    }

    function declaredType(item) {
        if (!item || typeof item !== 'object')
            return '';
        return lowerTrim(item.type !== undefined && item.type !== null ? item.type : item.cosmetic_type);
    }

    function inferCosmeticKindFromId(itemId, catalogItem) {
        const type = declaredType(catalogItem);
        if (PROFILE_COSMETIC_KINDS.includes(type))
            return type;
        return kindFromId(itemId);
    }

    function cosmeticKindFromItem(item) {
        if (!item)
            return null;
        const type = declaredType(item);
        if (STORE_COSMETIC_KINDS.includes(type))
            return type;
        return kindFromId(item.id);
    }

    function cosmeticCatalogData(item) {
        if (!item || typeof item !== 'object')
            return null;
        if (item.data !== undefined && item.data !== null)
            return item.data;
        if (item.cosmetic_data !== undefined && item.cosmetic_data !== null)
            return item.cosmetic_data;
        return null;
    }

    function getMarketSearchTerms(kind) {
        const value = lowerTrim(kind);
        return Object.prototype.hasOwnProperty.call(MARKET_SEARCH_TERMS, value) ? MARKET_SEARCH_TERMS[value] : '';
    }

    function getPickerGridElement(kind) {
        const id = PICKER_GRID_IDS[lowerTrim(kind)];
        return id ? document.getElementById(id) : null;
    }

    // ---- data and equipping ----

    function isPlainObject(value) {
        return value !== null && typeof value === 'object' && !Array.isArray(value);
    }

    function extractCosmeticData(payload) {
        if (!isPlainObject(payload))
            return null;
        if (isPlainObject(payload.data))
            return payload.data;
        if ('url' in payload || 'kind' in payload || 'gradient' in payload || 'sky' in payload)
            return payload;
        return null;
    }

    function emptyEquippedMine() {
        return { banner: null, frame: null, nameplate: null };
    }

    const renderers = () => window.VTX.module('cosmetics');
    const RENDERER_BY_KIND = Object.freeze({
        banner: 'applyBannerCosmetic',
        frame: 'applyFrameCosmetic',
        nameplate: 'applyNameplateCosmetic',
    });

    function applyCosmeticKind(kind, element, data, options) {
        if (!element || !isProfileCosmeticKind(kind))
            return;
        const name = RENDERER_BY_KIND[lowerTrim(kind)];
        const drawn = renderers();
        if (!drawn.has(name))
            return;
        if (name === 'applyNameplateCosmetic')
            drawn.applyNameplateCosmetic(element, data || null, options);
        else
            drawn[name](element, data || null);
    }

    function clearCosmeticKind(kind, element) {
        applyCosmeticKind(kind, element, null);
    }

    function resolveSurface(surface) {
        try {
            return typeof surface === 'function' ? surface() : surface;
        } catch (_) {
            return null;
        }
    }

    function surfaceList(value) {
        if (!value)
            return [];
        return Array.isArray(value) ? value : [value];
    }

    function applyEquippedCosmetics(mine, options) {
        const opts = options || {};
        const kinds = Array.isArray(opts.kinds) ? opts.kinds.map(lowerTrim) : PROFILE_COSMETIC_KINDS;
        const surfaces = opts.surfaces || SELF_COSMETIC_SURFACES;
        for (const kind of PROFILE_COSMETIC_KINDS) {
            if (!kinds.includes(kind) || (kind === 'nameplate' && opts.skipNameplate))
                continue;
            const list = surfaceList(surfaces[kind]);
            if (!list.length)
                continue;
            const data = mine && mine[kind] ? extractCosmeticData(mine[kind]) : null;
            for (const surface of list) {
                const element = resolveSurface(surface);
                if (element)
                    applyCosmeticKind(kind, element, data);
            }
        }
    }

    function applyCosmeticSnapshot(snapshot, targets) {
        if (!targets)
            return;
        for (const kind of PROFILE_COSMETIC_KINDS) {
            const list = surfaceList(targets[kind]);
            if (!list.length)
                continue;
            const data = snapshot && snapshot[kind] ? extractCosmeticData(snapshot[kind]) : null;
            for (const element of list) {
                if (element)
                    applyCosmeticKind(kind, element, data);
            }
        }
    }

    function commitAutoEquipped(mine, cosmeticType, purchase, hooks) {
        const kind = lowerTrim(cosmeticType);
        if (!mine || !PROFILE_COSMETIC_KINDS.includes(kind) || !purchase || !purchase.cosmetic_data)
            return false;
        mine[kind] = { id: purchase.item_id, name: purchase.item_name, data: purchase.cosmetic_data };
        if (kind === 'nameplate') {
            if (hooks && typeof hooks.onNameplateEquipped === 'function')
                hooks.onNameplateEquipped(mine[kind]);
            return true;
        }
        applyEquippedCosmetics(mine, { kinds: [kind] });
        return true;
    }

    // ---- nameplate layers ----

    function nameplateSource(source) {
        const data = extractCosmeticData(source);
        return data && typeof data.url === 'string' && data.url ? data : null;
    }

    function plateSettings(config) {
        const opts = config || {};
        const plateClass = opts.plateClass || 'friend-row-nameplate';
        return {
            inplace: opts.mode === 'inplace',
            plateClass,
            hostClass: opts.hostClass || 'has-nameplate',
            plateSelector: opts.plateSelector || `.${plateClass.split(/\s+/)[0]}`,
            resetClassName: typeof opts.resetClassName === 'string' ? opts.resetClassName : null,
            prepend: opts.prepend !== false,
            applyOptions: opts.applyOptions,
        };
    }

    function unmountWith(host, settings, touchHostClass) {
        if (settings.inplace) {
            if (touchHostClass) {
                if (settings.resetClassName !== null)
                    host.className = settings.resetClassName;
                else
                    host.classList.remove(settings.hostClass);
            }
            for (const video of host.querySelectorAll('video.friend-nameplate-video')) {
                try {
                    video.pause();
                } catch (_) {
                    // Removed below whatever it says.
                }
                video.remove();
            }
            host.replaceChildren();
            host.style.removeProperty('--nameplate-image-url');
            return;
        }
        const plate = host.querySelector(`:scope > ${settings.plateSelector}`) || host.querySelector(settings.plateSelector);
        if (plate) {
            applyCosmeticKind('nameplate', plate, null);
            plate.remove();
        }
        host.classList.remove(settings.hostClass);
    }

    function unmountNameplateLayer(host, config) {
        if (!host)
            return;
        unmountWith(host, plateSettings(config), true);
    }

    function mountNameplateLayer(host, source, config) {
        if (!host)
            return false;
        const settings = plateSettings(config);
        const data = nameplateSource(source);
        if (!data) {
            unmountWith(host, settings, true);
            return false;
        }
        if (settings.inplace) {
            unmountWith(host, settings, false);
            if (settings.resetClassName !== null)
                host.className = `${settings.resetClassName} ${settings.hostClass}`.trim();
            else
                host.classList.add(settings.hostClass);
            applyCosmeticKind('nameplate', host, data, settings.applyOptions);
            return true;
        }
        unmountWith(host, settings, true);
        host.classList.add(settings.hostClass);
        const plate = document.createElement('div');
        plate.className = settings.plateClass;
        applyCosmeticKind('nameplate', plate, data, settings.applyOptions);
        if (settings.prepend)
            host.insertBefore(plate, host.firstChild);
        else
            host.appendChild(plate);
        return true;
    }

    // ---- previews ----

    function buildNameplateCardPreview(data, sampleNick) {
        const card = document.createElement('div');
        card.className = 'cosmetic-nameplate-card-preview';
        const row = document.createElement('div');
        row.className = 'friend-row has-nameplate cosmetic-nameplate-demo-row';
        const avatar = document.createElement('div');
        avatar.className = 'friend-avatar';
        const info = document.createElement('div');
        info.className = 'friend-info';
        const name = document.createElement('span');
        name.className = 'friend-name';
        name.textContent = sampleNick ? String(sampleNick) : 'Jogador';
        const status = document.createElement('span');
        status.className = 'friend-status';
        status.textContent = 'Online';
        info.append(name, status);
        row.append(avatar, info);
        card.appendChild(row);
        mountNameplateLayer(row, data, { plateClass: 'friend-row-nameplate' });
        return card;
    }

    function bannerLayers(host) {
        const sky = document.createElement('div');
        sky.className = 'banner-sky';
        const terrain = document.createElement('div');
        terrain.className = 'banner-terrain';
        host.append(sky, terrain);
    }

    function buildCosmeticThumb(kind, data, options) {
        if (!isProfileCosmeticKind(kind))
            return null;
        const key = lowerTrim(kind);
        const opts = options || {};
        const extra = opts.extraClass ? ` ${opts.extraClass}` : '';
        const thumb = document.createElement('div');
        if (key === 'nameplate') {
            thumb.className = `${THUMB_CLASSES.nameplate}${extra}`;
            thumb.appendChild(buildNameplateCardPreview(data, opts.sampleNick || 'Nick'));
            return thumb;
        }
        let base = THUMB_CLASSES[key];
        if (opts.variant === 'store')
            base = STORE_VARIANT_CLASSES[key];
        else if (opts.variant === 'unlock')
            base = `${THUMB_CLASSES[key]} ${UNLOCK_VARIANT_CLASSES[key]}`;
        thumb.className = `${base}${extra}`;
        if (key === 'banner')
            bannerLayers(thumb);
        applyCosmeticKind(key, thumb, data);
        return thumb;
    }

    function buildCosmeticModalPreview(kind, data, options) {
        const opts = options || {};
        return buildCosmeticThumb(kind, data, {
            ...opts,
            variant: 'unlock',
            sampleNick: opts.sampleNick || 'SeuNick',
        });
    }

    function mountCosmeticPreview(container, kind, data, options) {
        if (!container || !data || !isProfileCosmeticKind(kind))
            return false;
        const thumb = buildCosmeticThumb(kind, data, { ...(options || {}), variant: 'store' });
        if (!thumb)
            return false;
        container.replaceChildren(thumb);
        return true;
    }

    window.VTX.exportModule('cosmeticRegistry', {
        PROFILE_COSMETIC_KINDS,
        DEFAULT_COSMETIC_KIND,
        ESSENTIAL_COSMETIC_KIND,
        STORE_COSMETIC_KINDS,
        PICKER_TITLES,
        KIND_PURCHASE_LABELS,
        KIND_PURCHASE_TITLES,
        PICKER_GRID_IDS,
        UNLOCK_HINT_EQUIPPED,
        UNLOCK_HINT_OWNED,
        SELF_COSMETIC_SURFACES,
        safeCosmeticColor,
        safeCosmeticUrl,
        cssUrlValue,
        normalizeCosmeticKind,
        isProfileCosmeticKind,
        isEssentialCosmeticKind,
        isStoreCosmeticKind,
        inferCosmeticKindFromId,
        cosmeticKindFromItem,
        cosmeticCatalogData,
        getMarketSearchTerms,
        extractCosmeticData,
        cosmeticPayloadData: extractCosmeticData,
        emptyEquippedMine,
        applyCosmeticKind,
        clearCosmeticKind,
        applyEquippedCosmetics,
        applyCosmeticSnapshot,
        commitAutoEquipped,
        mountNameplateLayer,
        unmountNameplateLayer,
        buildNameplateCardPreview,
        buildCosmeticThumb,
        buildCosmeticModalPreview,
        mountCosmeticPreview,
        getPickerGridElement,
    });
})();
