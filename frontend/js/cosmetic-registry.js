/* Cosmetic registry. */
// The kinds of profile cosmetics (banner, frame, nameplate) and the in-game kind, and how an item's
// kind and visual data are found. Reached as VTX.module('cosmeticRegistry').name(...) and as
// VTX.name(...); the names are page globals as well.
(function () {
    'use strict';

    const PROFILE_COSMETIC_KINDS = Object.freeze(['banner', 'frame', 'nameplate']);
    const DEFAULT_COSMETIC_KIND = 'frame';
    const ESSENTIAL_COSMETIC_KIND = 'essential';
    const STORE_COSMETIC_KINDS = Object.freeze([...PROFILE_COSMETIC_KINDS, ESSENTIAL_COSMETIC_KIND]);
    const MARKET_SEARCH_TERMS = Object.freeze({
        banner: 'fundo banner',
        frame: 'borda moldura frame',
        nameplate: 'nameplate placa',
        essential: 'in-game essential emote pet capa',
    });
    const ID_PREFIXES = Object.freeze([['banner_', 'banner'], ['frame_', 'frame'], ['nameplate_', 'nameplate']]);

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

    function itemType(item) {
        if (!item)
            return '';
        return lowerTrim(item.type !== undefined && item.type !== null ? item.type : item.cosmetic_type);
    }

    // The id decides by its prefix, letter case as written.
    function kindFromIdPrefix(itemId) {
        const id = itemId === null || itemId === undefined ? '' : String(itemId);
        const found = ID_PREFIXES.find(([prefix]) => id.startsWith(prefix));
        return found ? found[1] : null;
    }

    function inferCosmeticKindFromId(itemId, catalogItem) {
        const type = itemType(catalogItem);
        if (PROFILE_COSMETIC_KINDS.includes(type))
            return type;
        return kindFromIdPrefix(itemId);
    }

    function cosmeticKindFromItem(item) {
        if (!item)
            return null;
        const type = itemType(item);
        if (STORE_COSMETIC_KINDS.includes(type))
            return type;
        return kindFromIdPrefix(item.id);
    }

    function cosmeticCatalogData(item) {
        if (!item)
            return null;
        if (item.data !== undefined && item.data !== null)
            return item.data;
        return item.cosmetic_data ?? null;
    }

    function getMarketSearchTerms(kind) {
        const value = lowerTrim(kind);
        return Object.prototype.hasOwnProperty.call(MARKET_SEARCH_TERMS, value) ? MARKET_SEARCH_TERMS[value] : '';
    }

    const operations = {
        PROFILE_COSMETIC_KINDS,
        ESSENTIAL_COSMETIC_KIND,
        STORE_COSMETIC_KINDS,
        isProfileCosmeticKind,
        isEssentialCosmeticKind,
        isStoreCosmeticKind,
        normalizeCosmeticKind,
        inferCosmeticKindFromId,
        cosmeticKindFromItem,
        cosmeticCatalogData,
        getMarketSearchTerms,
    };
    window.VTX.exportModule('cosmeticRegistry', operations);
    window.VTX.exportMany(operations);
})();
