/* gifts: what the other features and the markup may call. */

window.VTX.exportModule('gifts', {
    initGiftsInbox,
    toggleGiftsDropdown,
    closeGiftsDropdown,
    refreshGiftsInbox,
    renderGiftsDropdown,
    claimStoreGift,
    syncGiftsSeenStorage,
    updateGiftsPendingStatus,
    updateGiftsUnreadBadge,
    recomputeGiftsUnseen,
    markGiftsInboxSeen,
    showStoreGiftModal,
});
