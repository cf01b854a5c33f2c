// The owner of the signed-in player on the page (js/account/01-player.js): the record and the
// owned cosmetics, their writes and their change notices, in a script context of Node.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loadClassicScripts } from './support/classic.mjs';

// The owner with a recording listener on each notice; `globals` are what the page had before.
function loadOwner(globals = {}) {
    const errors = [];
    const console = { log() {}, info() {}, warn() {}, error: (...args) => errors.push(args) };
    const ctx = loadClassicScripts(['js/vtx-namespace.js', 'js/account/01-player.js'], { console, ...globals });
    const players = ctx.VTX.module('player');
    const seen = [];
    players.onPlayerChange((player, change) => seen.push({ player, fields: change.fields && [...change.fields], reason: change.reason }));
    const owned = [];
    players.onOwnedCosmeticsChange((ids, added) => owned.push({ ids: [...ids], added: added && [...added] }));
    return { ctx, players, seen, owned, errors };
}

describe('the signed-in player', () => {
    test('replace and patch: one notice each, the patch in place and naming its fields', () => {
        const { ctx, players, seen } = loadOwner();
        assert.equal(ctx.vtxCurrentPlayer, null);
        const ana = { id: 7, username: 'Ana', cash: 10 };
        players.replacePlayer(ana, 'auth');
        assert.equal(ctx.vtxCurrentPlayer, ana);
        assert.equal(players.patchPlayer({ cash: 25 }, 'cash'), ana);
        assert.equal(ana.cash, 25, 'the live record changes, as holders of it expect');
        players.replacePlayer(null, 'signed_out');
        assert.equal(players.patchPlayer({ cash: 1 }), null, 'nobody signed in: nothing to patch');
        assert.deepEqual(seen.map(({ player, fields, reason }) => [player?.username ?? null, fields, reason]),
            [['Ana', null, 'auth'], ['Ana', ['cash'], 'cash'], [null, null, 'signed_out']]);
    });

    test('what a notice touches', () => {
        const { players } = loadOwner();
        const changes = [];
        players.onPlayerChange((_, change) => changes.push(change));
        players.replacePlayer({ id: 1 });
        players.patchPlayer({ cash: 3 });
        players.patchPlayer({ nick_font: 'sakura', nick_effect: 'neon' });
        const cases = [
            [0, ['cash'], true], [0, ['nick_font'], true],
            [1, ['cash'], true], [1, ['username', 'nick_font'], false],
            [2, ['cash'], false], [2, ['username', 'nick_effect'], true],
        ];
        for (const [index, names, touched] of cases)
            assert.equal(changes[index].touches(...names), touched, `${index} ${names}`);
    });

    test('a value set before the owner loaded is kept, and an assignment replaces with a notice', () => {
        const preset = { id: 3, username: 'Bia' };
        const { ctx, players, seen } = loadOwner({ vtxCurrentPlayer: preset });
        assert.equal(players.currentPlayer(), preset);
        ctx.vtxCurrentPlayer = { ...preset, role: 'admin' };
        assert.equal(players.currentPlayer().role, 'admin');
        assert.deepEqual(seen.map((s) => s.fields), [null]);
    });

    test('a listener that throws is logged; the others and later notices still run; unsubscribing ends them', () => {
        const { players, seen, errors } = loadOwner();
        players.onPlayerChange(() => {
            throw new Error('view broke');
        });
        const late = [];
        const stop = players.onPlayerChange((player) => late.push(player.id));
        players.replacePlayer({ id: 1 });
        stop();
        players.replacePlayer({ id: 2 });
        assert.deepEqual(seen.map((s) => s.player.id), [1, 2]);
        assert.deepEqual(late, [1]);
        assert.equal(errors.length, 2);
        assert.equal(errors[0][0], '[player] onPlayerChange:');
        assert.equal(players.onPlayerChange('not a function')(), undefined);
    });
});

describe('the owned cosmetics', () => {
    test('marking: one notice naming only the new ids; nothing new, no notice; a replace names none', () => {
        const { ctx, players, owned } = loadOwner();
        players.markCosmeticsOwned('frame_ruby');
        players.markCosmeticsOwned(['frame_ruby', 'banner_sky', 7, null]);
        players.markCosmeticsOwned(['banner_sky']);
        players.markCosmeticsOwned([]);
        const set = players.ownedCosmeticIds();
        assert.equal(ctx.ownedCosmeticIds, set);
        assert.deepEqual([...set], ['frame_ruby', 'banner_sky', '7']);
        players.replaceOwnedCosmetics(['nameplate_x']);
        assert.deepEqual(owned, [
            { ids: ['frame_ruby'], added: ['frame_ruby'] },
            { ids: ['frame_ruby', 'banner_sky', '7'], added: ['banner_sky', '7'] },
            { ids: ['nameplate_x'], added: null },
        ]);
        assert.deepEqual([...ctx.ownedCosmeticIds], ['nameplate_x']);
    });
});
