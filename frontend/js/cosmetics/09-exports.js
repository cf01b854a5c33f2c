/* cosmetics: what the other features call. */
// Reached as VTX.module('cosmetics').name(...); every name is a page global as well, for the
// markup's handlers and the callers that name them bare.
window.VTX.exportModule('cosmetics', {
    applyBannerCosmetic,
    applyFrameCosmetic,
    applyNameplateCosmetic,
    clearNameplateFromNicks,
    normalizeNickEffect,
    normalizeNickFont,
    resolveNickColor,
    resolveNickEffect,
    resolveNickFont,
    resolveNickPrismStops,
    resolveNickPrismGradient,
    applyNickColor,
    applyPlayerNickStyle,
    applySelfNickColor,
    initCosmetics,
    refreshMyCosmetics,
    applyMyCosmeticsEverywhere,
    loadCosmeticsCatalog,
    renderCosmeticsCard,
    openCosmeticsPicker,
    closeCosmeticsPicker,
    openCosmeticsPersonalize,
    handleCosmeticPurchaseResult,
    mountMarketCosmeticPreview,
    applyPublicCosmetics,
    applyProfileRoleBadge,
    applyProfileLevel,
    roleBadgeIconSvg,
    openNickColorPicker,
    closeNickColorPicker,
    saveNickColorPicker,
    bindNickColorPicker,
    ensureNickColorPickerPortal,
});
// The view states, for the sign-out and the tests.
window.nickColorState = nickColorState;

bindNickColorPicker();
bindCosmeticsPicker();
