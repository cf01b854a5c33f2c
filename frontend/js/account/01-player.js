/*
 * The signed-in player on the page: their record (null while nobody is signed in) and the ids of
 * the cosmetics they own, each with one owner and a change notice. Writers replace or patch
 * through here; the views that show the balance, the nick style and the owned marks subscribe
 * and redraw on the notice, so no writer refreshes another feature's view by hand.
 *
 * Readers may take the record as `window.vtxCurrentPlayer` and the owned ids as
 * `window.ownedCosmeticIds`: both read the owner. The record is the live object (a patch changes
 * it in place, as the balance updates always did); a plain assignment to either name (the page
 * tests make one) replaces the value with its notice.
 *
 * A notice is delivered at once, in subscription order; a listener that throws is logged and the
 * others still run.
 */
(function () {
    'use strict';

    // A value a test or an earlier script put there is kept.
    const presetPlayer = window.vtxCurrentPlayer;
    const presetOwned = window.ownedCosmeticIds;

    let player = presetPlayer === undefined ? null : presetPlayer;
    let owned = presetOwned instanceof Set ? presetOwned : new Set();
    const playerListeners = new Set();
    const ownedListeners = new Set();

    function notify(listeners, label, args) {
        for (const listener of Array.from(listeners)) {
            try {
                listener(...args);
            } catch (error) {
                console.error(`[player] ${label}:`, error);
            }
        }
    }

    function subscribe(listeners, listener) {
        if (typeof listener !== 'function')
            return () => {};
        listeners.add(listener);
        return () => listeners.delete(listener);
    }

    // What a notice says changed: `fields` lists the patched fields, or is null when the whole
    // record was replaced; `touches(...names)` tells whether any of them may have changed.
    function playerChange(fields, reason) {
        return {
            fields,
            reason: reason || null,
            touches: (...names) => fields === null || names.some((name) => fields.includes(name)),
        };
    }

    function currentPlayer() {
        return player;
    }

    // The whole record (null at sign-out).
    function replacePlayer(record, reason) {
        player = record === undefined ? null : record;
        notify(playerListeners, 'onPlayerChange', [player, playerChange(null, reason)]);
        return player;
    }

    // Some fields of the signed-in record, changed in place; without a signed-in player nothing
    // changes and the answer is null.
    function patchPlayer(fields, reason) {
        if (!player || typeof player !== 'object' || !fields || typeof fields !== 'object')
            return null;
        Object.assign(player, fields);
        notify(playerListeners, 'onPlayerChange', [player, playerChange(Object.keys(fields), reason)]);
        return player;
    }

    // `listener(player, change)` after every replace and patch; answers the unsubscribe.
    function onPlayerChange(listener) {
        return subscribe(playerListeners, listener);
    }

    // ── Owned cosmetics ─────────────────────────────────────────────────────────────────────────

    function ownedCosmeticIds() {
        return owned;
    }

    function idList(ids) {
        const list = ids instanceof Set || Array.isArray(ids) ? Array.from(ids) : [ids];
        return list.filter((id) => id !== null && id !== undefined).map(String);
    }

    // Ids learnt owned (a purchase, a claimed gift, a catalogue answer); one notice when any was new.
    function markCosmeticsOwned(ids) {
        const added = idList(ids).filter((id) => !owned.has(id));
        if (!added.length)
            return;
        for (const id of added)
            owned.add(id);
        notify(ownedListeners, 'onOwnedCosmeticsChange', [owned, added]);
    }

    // The whole set, from an answer that lists every owned item.
    function replaceOwnedCosmetics(ids) {
        owned = new Set(idList(ids));
        notify(ownedListeners, 'onOwnedCosmeticsChange', [owned, null]);
    }

    // `listener(ids, added)`: `added` lists the new ids, or is null when the whole set was replaced.
    function onOwnedCosmeticsChange(listener) {
        return subscribe(ownedListeners, listener);
    }

    Object.defineProperty(window, 'vtxCurrentPlayer', {
        get: currentPlayer,
        set: (record) => {
            replacePlayer(record, 'assigned');
        },
        enumerable: true,
        configurable: true,
    });
    Object.defineProperty(window, 'ownedCosmeticIds', {
        get: ownedCosmeticIds,
        set: (ids) => {
            replaceOwnedCosmetics(ids);
        },
        enumerable: true,
        configurable: true,
    });

    window.VTX.exportModule('player', {
        currentPlayer,
        replacePlayer,
        patchPlayer,
        onPlayerChange,
        ownedCosmeticIds,
        markCosmeticsOwned,
        replaceOwnedCosmetics,
        onOwnedCosmeticsChange,
    }, { onWindow: [] });
})();
