/*
 * The mini avatar: a chibi pixel figure of 24 × 33 sprite pixels with a big head, composed part by
 * part from a player's skin texture, shaded, optionally animated, and enlarged by a whole factor
 * without smoothing. It knows nothing of commands or pages: it is given a canvas and a skin (an
 * address, a data address or a decoded image) and draws.
 *
 * All composing happens on plain pixel buffers at sprite resolution; every emote is composed once
 * per skin, variant and camera and afterwards only copied, enlarged, onto the output canvas.
 */
(function () {
    'use strict';

    const VARIANTS = Object.freeze(['hero', 'portrait', 'head']);
    const CAMERAS = Object.freeze(['front', 'quarter-right', 'quarter-left']);
    const EMOTES = Object.freeze(['idle', 'wave', 'cheer', 'dance']);
    const MOTION_MODES = Object.freeze(['full', 'reduced', 'off']);
    const OUTPUT_SIZE = Object.freeze({
        hero: Object.freeze({ width: 136, height: 148 }),
        portrait: Object.freeze({ width: 96, height: 108 }),
        head: Object.freeze({ width: 72, height: 72 }),
    });
    // The first sprite row a variant clears (it keeps the rows above).
    const BUST_CUT = Object.freeze({ portrait: 22, head: 17 });
    const SPRITE_WIDTH = 24;
    const SPRITE_HEIGHT = 33;
    const CHIBI_SIDE_SHADE = 0.84;
    const SHADING_STRENGTH = 53;
    const REDUCED_EMOTE_MS = 520;
    const DEFAULT_CACHE_LIMIT = 24;
    const ROW_BAND_12_TO_10 = Object.freeze([0, 1, 2, 3, 4, 6, 8, 9, 10, 11]);

    function pick(list, value) {
        return list.includes(value) ? value : list[0];
    }

    // ── Shading and sampling ────────────────────────────────────────────────────────────────────

    function mul(b, strength = SHADING_STRENGTH) {
        if (strength <= 0)
            return 1;
        if (strength <= 50)
            return 1 - ((1 - b) * strength) / 50;
        if (strength >= 100)
            return 0;
        return b * (1 - (strength - 50) / 50);
    }

    function nearestMap(n, m) {
        const map = new Array(m);
        for (let i = 0; i < m; i++)
            map[i] = Math.min(n - 1, Math.floor(((i + 0.5) * n) / m));
        return map;
    }

    function symmetricMap(n, m) {
        const near = nearestMap(n, m);
        const map = new Array(m);
        for (let i = 0; i < Math.floor(m / 2); i++) {
            map[i] = near[i];
            map[m - 1 - i] = n - 1 - near[i];
        }
        if (m % 2 === 1)
            map[(m - 1) / 2] = near[(m - 1) / 2];
        return map;
    }

    // ── Part tables ─────────────────────────────────────────────────────────────────────────────

    function R(x, y, w, h) {
        return Object.freeze({ x, y, w, h });
    }

    // One part: [key, {src | base + over, slimBase, slimOver, dest, wideDest, flags...}].
    function P(key, spec) {
        return Object.freeze({ key, ...spec });
    }

    const CHIBI_PARTS = Object.freeze([
        P('lArmSideHid', { base: R(32, 52, 4, 12), over: R(48, 52, 4, 12), dest: R(16, 17, 3, 10), side: true }),
        P('bodySideHid', { base: R(16, 20, 4, 12), over: R(16, 36, 4, 12), dest: R(5, 17, 4, 10), side: true }),
        P('lLegSideHid', { base: R(16, 52, 4, 12), over: R(0, 52, 4, 12), dest: R(10, 27, 4, 6), side: true }),
        P('rLegSide', { base: R(0, 20, 4, 12), over: R(0, 36, 4, 12), dest: R(5, 27, 4, 6), side: true }),
        P('rLegFront', { base: R(4, 20, 4, 12), over: R(4, 36, 4, 12), dest: R(9, 27, 5, 6) }),
        P('lLegFront', { base: R(20, 52, 4, 12), over: R(4, 52, 4, 12), dest: R(14, 27, 5, 6) }),
        P('bodySide', { base: R(16, 20, 4, 12), over: R(16, 36, 4, 12), dest: R(8, 17, 1, 10), side: true }),
        P('bodyFront', { base: R(20, 20, 8, 12), over: R(20, 36, 8, 12), dest: R(9, 17, 10, 10) }),
        P('rArmSide', { base: R(40, 20, 4, 12), over: R(40, 36, 4, 12), dest: R(2, 17, 3, 10), side: true }),
        P('rArmFront', { base: R(44, 20, 4, 12), over: R(44, 36, 4, 12), dest: R(5, 17, 3, 10),
            wideDest: R(5, 17, 4, 10), arm: true }),
        P('lArmFront', { base: R(36, 52, 4, 12), over: R(52, 52, 4, 12), dest: R(19, 17, 3, 10),
            wideDest: R(19, 17, 4, 10), arm: true }),
        P('headSide', { src: R(0, 8, 8, 8), dest: R(1, 1, 6, 16), side: true }),
        P('headFront', { src: R(8, 8, 8, 8), dest: R(7, 1, 16, 16) }),
        P('hatSide', { src: R(32, 8, 8, 8), dest: R(0, 0, 6, 18), side: true, hat: true }),
        P('hatFront', { src: R(40, 8, 8, 8), dest: R(6, 0, 18, 18), hat: true }),
    ]);

    const CHIBI_PARTS_LEFT = Object.freeze([
        P('rArmSideHid', { base: R(48, 20, 4, 12), over: R(48, 36, 4, 12), dest: R(5, 17, 3, 10), side: true,
            slimShiftX: true, mirrorMap: true }),
        P('bodySideHid', { base: R(28, 20, 4, 12), over: R(28, 36, 4, 12), dest: R(15, 17, 4, 10), side: true }),
        P('rLegSideHid', { base: R(8, 20, 4, 12), over: R(8, 36, 4, 12), dest: R(10, 27, 4, 6), side: true }),
        P('rLegFront', { base: R(4, 20, 4, 12), over: R(4, 36, 4, 12), dest: R(5, 27, 5, 6) }),
        P('lLegFront', { base: R(20, 52, 4, 12), over: R(4, 52, 4, 12), dest: R(10, 27, 5, 6) }),
        P('lLegSide', { base: R(24, 52, 4, 12), over: R(8, 52, 4, 12), dest: R(15, 27, 4, 6), side: true }),
        P('bodySide', { base: R(28, 20, 4, 12), over: R(28, 36, 4, 12), dest: R(15, 17, 1, 10), side: true,
            mirrorMap: true }),
        P('bodyFront', { base: R(20, 20, 8, 12), over: R(20, 36, 8, 12), dest: R(5, 17, 10, 10) }),
        P('rArmFront', { base: R(44, 20, 4, 12), over: R(44, 36, 4, 12), dest: R(2, 17, 3, 10),
            wideDest: R(1, 17, 4, 10), arm: true }),
        P('lArmFront', { base: R(36, 52, 4, 12), over: R(52, 52, 4, 12), dest: R(16, 17, 3, 10),
            wideDest: R(15, 17, 4, 10), arm: true }),
        P('lArmSide', { base: R(40, 52, 4, 12), over: R(56, 52, 4, 12), dest: R(19, 17, 3, 10), side: true,
            slimShiftX: true, mirrorMap: true }),
        P('headSide', { src: R(16, 8, 8, 8), dest: R(17, 1, 6, 16), side: true }),
        P('headFront', { src: R(8, 8, 8, 8), dest: R(1, 1, 16, 16) }),
        P('hatSide', { src: R(48, 8, 8, 8), dest: R(18, 0, 6, 18), side: true, hat: true }),
        P('hatFront', { src: R(40, 8, 8, 8), dest: R(0, 0, 18, 18), hat: true }),
    ]);

    const CHIBI_PARTS_FLAT = Object.freeze([
        P('rLegFront', { src: R(4, 20, 4, 12), dest: R(6, 27, 4, 6) }),
        P('lLegFront', { src: R(20, 52, 4, 12), dest: R(10, 27, 4, 6) }),
        P('rPantFront', { src: R(4, 36, 4, 12), dest: R(6, 27, 4, 6), clothing: true }),
        P('lPantFront', { src: R(4, 52, 4, 12), dest: R(10, 27, 4, 6), clothing: true }),
        P('bodyFront', { src: R(20, 20, 8, 12), dest: R(6, 17, 8, 10) }),
        P('jacketFront', { src: R(20, 36, 8, 12), dest: R(6, 17, 8, 10), clothing: true }),
        P('rArmFront', { src: R(44, 20, 4, 12), dest: R(2, 17, 4, 10), arm: true }),
        P('lArmFront', { src: R(36, 52, 4, 12), dest: R(14, 17, 4, 10), arm: true }),
        P('rSlvFront', { src: R(44, 36, 4, 12), dest: R(2, 17, 4, 10), arm: true, clothing: true }),
        P('lSlvFront', { src: R(52, 52, 4, 12), dest: R(14, 17, 4, 10), arm: true, clothing: true }),
        P('headFront', { src: R(8, 8, 8, 8), dest: R(2, 1, 16, 16) }),
        P('hatFront', { src: R(40, 8, 8, 8), dest: R(1, 0, 18, 18), hat: true }),
    ]);

    const HAND_RIGHT = { base: R(48, 16, 4, 4), over: R(48, 32, 4, 4), slimBase: R(47, 16, 3, 4),
        slimOver: R(47, 32, 3, 4), hand: true };
    const HAND_LEFT = { base: R(40, 48, 4, 4), over: R(56, 48, 4, 4), slimBase: R(39, 48, 3, 4),
        slimOver: R(55, 48, 3, 4), hand: true };
    const WAVE_SLEEVE = { base: R(36, 52, 4, 3), over: R(52, 52, 4, 3), shade: 0.72 };
    const WAVE_SLEEVE_TIP = { base: R(36, 54, 4, 1), over: R(52, 54, 4, 1), shade: 0.72 };
    const WAVE_ARM = { base: R(36, 55, 4, 4), over: R(52, 55, 4, 4), shade: 0.84 };
    const WAVE_ARM_TIP = { base: R(36, 55, 4, 1), over: R(52, 55, 4, 1), shade: 0.84 };

    // A pose: its own parts and its drawing order; keys of the order without an own part are the
    // same-named parts of the view's base table.
    const CHIBI_POSE_RIGHT = Object.freeze({
        zombie: {
            order: ['bodySideLow', 'bodyFrontLow', 'bodyChest', 'rArmUp', 'rArmHand', 'lArmUp', 'lArmHand',
                'rLegSide', 'rLegFront', 'lLegFront'],
            parts: [
                P('bodySideLow', { base: R(16, 26, 4, 6), over: R(16, 42, 4, 6), dest: R(5, 21, 4, 6), shade: 0.84 }),
                P('bodyFrontLow', { base: R(20, 26, 8, 6), over: R(20, 42, 8, 6), dest: R(9, 21, 10, 6) }),
                P('bodyChest', { base: R(24, 20, 4, 6), over: R(24, 36, 4, 6), dest: R(15, 17, 4, 6), aoTop: 0.78 }),
                P('rArmUp', { base: R(40, 20, 4, 8), over: R(40, 36, 4, 8), dest: R(3, 17, 8, 4), rot: 270,
                    mirrorX: true, shade: 0.77 }),
                P('rArmHand', { ...HAND_RIGHT, dest: R(11, 17, 4, 4) }),
                P('lArmUp', { base: R(40, 52, 4, 12), over: R(56, 52, 4, 12), dest: R(19, 17, 6, 4), rot: 270,
                    mirrorX: true, slimShiftX: true, shade: 0.84 }),
                P('lArmHand', { ...HAND_LEFT, dest: R(25, 17, 4, 4) }),
            ],
        },
        waving: {
            order: ['bodySideHid', 'lLegSideHid', 'rLegSide', 'rLegFront', 'lLegFront', 'bodySide', 'bodyFront',
                'rArmSide', 'rArmFront', 'lArmWaveSleeve', 'lArmWaveSleeveTip', 'lArmWaveArm', 'lArmWaveArmTip',
                'lArmWavePalm'],
            parts: [
                P('lArmWaveSleeve', { ...WAVE_SLEEVE, dest: R(19, 17, 6, 3) }),
                P('lArmWaveSleeveTip', { ...WAVE_SLEEVE_TIP, dest: R(19, 20, 5, 1) }),
                P('lArmWaveArm', { ...WAVE_ARM, dest: R(23, 15, 4, 3) }),
                P('lArmWaveArmTip', { ...WAVE_ARM_TIP, dest: R(23, 18, 3, 1) }),
                P('lArmWavePalm', { ...HAND_LEFT, dest: R(24, 13, 4, 4) }),
            ],
        },
    });

    const CHIBI_POSE_FLAT = Object.freeze({
        zombie: {
            order: ['rLegFront', 'lLegFront', 'rPantFront', 'lPantFront', 'bodyFront', 'jacketFront', 'rArmFist',
                'lArmFist'],
            parts: [
                P('rArmFist', { ...HAND_RIGHT, dest: R(2, 17, 4, 4) }),
                P('lArmFist', { ...HAND_LEFT, dest: R(14, 17, 4, 4) }),
            ],
        },
        waving: {
            order: ['rLegFront', 'lLegFront', 'rPantFront', 'lPantFront', 'bodyFront', 'jacketFront', 'rArmFront',
                'rSlvFront', 'lArmWaveSleeve', 'lArmWaveSleeveTip', 'lArmWaveArm', 'lArmWaveArmTip', 'lArmWavePalm'],
            parts: [
                P('lArmWaveSleeve', { ...WAVE_SLEEVE, dest: R(14, 17, 6, 3) }),
                P('lArmWaveSleeveTip', { ...WAVE_SLEEVE_TIP, dest: R(14, 20, 5, 1) }),
                P('lArmWaveArm', { ...WAVE_ARM, dest: R(18, 15, 4, 3) }),
                P('lArmWaveArmTip', { ...WAVE_ARM_TIP, dest: R(18, 18, 3, 1) }),
                P('lArmWavePalm', { ...HAND_LEFT, dest: R(19, 13, 4, 4) }),
            ],
        },
    });

    // Pairs of right-limb and left-limb source rectangles, with the slim rectangles and flags that
    // belong to each side: [base, over, slimBase, slimOver, flags].
    function S(base, over, slimBase = null, slimOver = null, flags = {}) {
        return { base, over, slimBase, slimOver, flags };
    }
    const CHIBI_POSE_SRC_MIRROR = Object.freeze([
        [S(R(40, 20, 4, 8), R(40, 36, 4, 8)), S(R(40, 52, 4, 8), R(56, 52, 4, 8), null, null, { slimShiftX: true })],
        [S(R(40, 20, 4, 6), R(40, 36, 4, 6)), S(R(40, 52, 4, 6), R(56, 52, 4, 6), null, null, { slimShiftX: true })],
        [S(R(40, 26, 4, 6), R(40, 42, 4, 6)), S(R(40, 58, 4, 6), R(56, 58, 4, 6), null, null, { slimShiftX: true })],
        [S(R(40, 20, 4, 12), R(40, 36, 4, 12)), S(R(40, 52, 4, 12), R(56, 52, 4, 12), null, null, { slimShiftX: true })],
        [S(R(48, 16, 4, 4), R(48, 32, 4, 4), R(47, 16, 3, 4), R(47, 32, 3, 4)),
            S(R(40, 48, 4, 4), R(56, 48, 4, 4), R(39, 48, 3, 4), R(55, 48, 3, 4))],
        [S(R(44, 20, 4, 12), R(44, 36, 4, 12), null, null, { arm: true }),
            S(R(36, 52, 4, 12), R(52, 52, 4, 12), null, null, { arm: true })],
        [S(R(44, 20, 4, 8), R(44, 36, 4, 8), null, null, { arm: true }),
            S(R(36, 52, 4, 8), R(52, 52, 4, 8), null, null, { arm: true })],
        [S(R(8, 16, 4, 4), R(8, 32, 4, 4)), S(R(24, 48, 4, 4), R(8, 48, 4, 4))],
        [S(R(4, 16, 4, 4), R(4, 32, 4, 4)), S(R(20, 48, 4, 4), R(4, 48, 4, 4))],
        [S(R(41, 48, 1, 4), R(57, 48, 1, 4), R(40, 48, 1, 4), R(56, 48, 1, 4)),
            S(R(50, 16, 1, 4), R(50, 32, 1, 4), R(48, 16, 1, 4), R(48, 32, 1, 4))],
        [S(R(42, 48, 1, 4), R(58, 48, 1, 4), R(41, 48, 1, 4), R(57, 48, 1, 4)),
            S(R(49, 16, 1, 4), R(49, 32, 1, 4), R(47, 16, 1, 4), R(47, 32, 1, 4))],
        [S(R(41, 52, 1, 4), R(57, 52, 1, 4), null, null, { slimShiftX: true }), S(R(42, 20, 1, 4), R(42, 36, 1, 4))],
        [S(R(41, 54, 1, 4), R(57, 54, 1, 4), null, null, { slimShiftX: true }), S(R(42, 22, 1, 4), R(42, 38, 1, 4))],
        [S(R(41, 56, 1, 4), R(57, 56, 1, 4), null, null, { slimShiftX: true }), S(R(42, 24, 1, 4), R(42, 40, 1, 4))],
        [S(R(52, 20, 4, 12), R(52, 36, 4, 12), null, null, { slimShiftX: true, arm: true }),
            S(R(44, 52, 4, 12), R(60, 52, 4, 12), null, null, { slimShiftX: true, arm: true })],
        [S(R(52, 20, 4, 4), R(52, 36, 4, 4), null, null, { slimShiftX: true, arm: true }),
            S(R(44, 52, 4, 4), R(60, 52, 4, 4), null, null, { slimShiftX: true, arm: true })],
        [S(R(45, 52, 1, 4), R(61, 52, 1, 4)), S(R(54, 20, 1, 4), R(54, 36, 1, 4))],
        [S(R(45, 54, 1, 4), R(61, 54, 1, 4)), S(R(54, 22, 1, 4), R(54, 38, 1, 4))],
        [S(R(45, 56, 1, 4), R(61, 56, 1, 4)), S(R(54, 24, 1, 4), R(54, 40, 1, 4))],
        [S(R(40, 20, 4, 4), R(40, 36, 4, 4)), S(R(40, 52, 4, 4), R(56, 52, 4, 4), null, null, { slimShiftX: true })],
    ]);

    function sameRect(a, b) {
        return Boolean(a && b) && a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;
    }

    function swapLimbPrefix(key) {
        const swaps = [['rArm', 'lArm'], ['lArm', 'rArm'], ['rLeg', 'lLeg'], ['lLeg', 'rLeg']];
        for (const [from, to] of swaps) {
            if (key.startsWith(from))
                return to + key.slice(from.length);
        }
        return key;
    }

    function mirrorDest(rect) {
        return rect ? R(SPRITE_WIDTH - rect.x - rect.w, rect.y, rect.w, rect.h) : rect;
    }

    function mirrorPart(part) {
        const next = { ...part, key: swapLimbPrefix(part.key), dest: mirrorDest(part.dest) };
        if (part.wideDest)
            next.wideDest = mirrorDest(part.wideDest);
        const source = part.base || part.src;
        for (const [one, other] of CHIBI_POSE_SRC_MIRROR) {
            const target = sameRect(source, one.base) ? other : sameRect(source, other.base) ? one : null;
            if (!target)
                continue;
            delete next.slimBase;
            delete next.slimOver;
            delete next.slimShiftX;
            delete next.arm;
            next.base = target.base;
            next.over = target.over;
            if (target.slimBase)
                next.slimBase = target.slimBase;
            if (target.slimOver)
                next.slimOver = target.slimOver;
            Object.assign(next, target.flags);
            if (!part.rot && !part.hand && next.dest.w % 2 === 1)
                next.mirrorMap = true;
            break;
        }
        if (part.rot || part.hand)
            next.mirrorX = !part.mirrorX;
        if (part.rot === 90)
            next.rot = 270;
        else if (part.rot === 270)
            next.rot = 90;
        return Object.freeze(next);
    }

    function mirrorPose(pose) {
        return { order: pose.order.map(swapLimbPrefix), parts: pose.parts.map(mirrorPart) };
    }

    const CHIBI_POSE_LEFT = Object.freeze({
        zombie: mirrorPose(CHIBI_POSE_RIGHT.zombie),
        waving: mirrorPose(CHIBI_POSE_RIGHT.waving),
    });

    function viewOf(camera) {
        if (camera === 'front')
            return { base: CHIBI_PARTS_FLAT, poses: CHIBI_POSE_FLAT, facing: 'front' };
        if (camera === 'quarter-left')
            return { base: CHIBI_PARTS_LEFT, poses: CHIBI_POSE_LEFT, facing: 'left' };
        return { base: CHIBI_PARTS, poses: CHIBI_POSE_RIGHT, facing: 'right' };
    }

    // The resolved drawing list of a pose in a view, with its x shift and canvas width.
    function resolvePose(view, poseName) {
        const pose = view.poses[poseName];
        const own = new Map(pose.parts.map((p) => [p.key, p]));
        const base = new Map(view.base.map((p) => [p.key, p]));
        const body = pose.order.map((key) => own.get(key) || base.get(key)).filter(Boolean);
        const headParts = view.base.filter((p) => p.key.startsWith('head') || p.key.startsWith('hat'));
        let minX = 0;
        let maxRight = SPRITE_WIDTH;
        for (const part of body) {
            for (const rect of [part.dest, part.wideDest]) {
                if (!rect)
                    continue;
                minX = Math.min(minX, rect.x);
                maxRight = Math.max(maxRight, rect.x + rect.w);
            }
        }
        return { parts: [...body, ...headParts], shift: -minX, width: maxRight - minX };
    }

    const POSE_CACHE = new Map();
    function poseLayout(camera, poseName) {
        const key = `${camera}\u0000${poseName}`;
        if (!POSE_CACHE.has(key))
            POSE_CACHE.set(key, resolvePose(viewOf(camera), poseName));
        return POSE_CACHE.get(key);
    }

    // ── Emotes ──────────────────────────────────────────────────────────────────────────────────

    const CHIBI_ANIM_GROUPS = Object.freeze({
        head: ['head', 'hat'],
        body: ['body', 'jacket'],
        rArm: ['rArm', 'rSlv'],
        lArm: ['lArm', 'lSlv'],
        rLeg: ['rLeg', 'rPant'],
        lLeg: ['lLeg', 'lPant'],
        waveArm: ['lArmWave', 'rArmWave'],
    });

    const DOWN_ONE = { head: [0, 1], body: [0, 1], lArm: [0, 1], rArm: [0, 1] };
    const CHIBI_ANIMS = Object.freeze({
        idle: [{ ms: 500 }, { ms: 500, groups: DOWN_ONE }],
        wave: [{ ms: 240, pose: 'waving' }, { ms: 240, pose: 'waving', groups: { waveArm: [0, 1] } }],
        cheer: [
            { ms: 200, groups: DOWN_ONE },
            { ms: 220, pose: 'zombie', dy: -1 },
            { ms: 180, groups: DOWN_ONE },
            { ms: 220, pose: 'zombie', dy: -1 },
            { ms: 320, groups: DOWN_ONE },
        ],
        dance: [
            { ms: 200, groups: { lArm: [0, -2, 0.86], rLeg: [0, -2, 0.72] } },
            { ms: 200, dy: -1 },
            { ms: 200, groups: { rArm: [0, -2, 0.86], lLeg: [0, -2, 0.72] } },
            { ms: 200, dy: -1 },
        ],
    });

    function groupOffset(groups, key) {
        if (!groups)
            return null;
        for (const [name, offset] of Object.entries(groups)) {
            if (CHIBI_ANIM_GROUPS[name].some((prefix) => key.startsWith(prefix)))
                return offset;
        }
        return null;
    }

    function namedOffset(groups, name) {
        const offset = groups && groups[name];
        return { x: offset ? offset[0] : 0, y: offset ? offset[1] : 0 };
    }

    // ── Pixel buffers ───────────────────────────────────────────────────────────────────────────

    function buffer(width, height) {
        return { width, height, data: new Uint8ClampedArray(width * height * 4) };
    }

    function blendOver(target, source, left, top) {
        for (let y = 0; y < source.height; y++) {
            const ty = top + y;
            if (ty < 0 || ty >= target.height)
                continue;
            for (let x = 0; x < source.width; x++) {
                const tx = left + x;
                if (tx < 0 || tx >= target.width)
                    continue;
                const s = (y * source.width + x) * 4;
                const sa = source.data[s + 3] / 255;
                if (sa === 0)
                    continue;
                const t = (ty * target.width + tx) * 4;
                const ta = target.data[t + 3] / 255;
                const outA = sa + ta * (1 - sa);
                for (let c = 0; c < 3; c++) {
                    const value = (source.data[s + c] * sa + target.data[t + c] * ta * (1 - sa)) / outA;
                    target.data[t + c] = Math.round(value);
                }
                target.data[t + 3] = Math.round(outA * 255);
            }
        }
    }

    // Black laid over the non-transparent pixels at an opacity written with three decimals.
    function darkenPixel(data, index, factor) {
        const opacity = Number((1 - factor).toFixed(3));
        if (opacity <= 0)
            return;
        for (let c = 0; c < 3; c++)
            data[index + c] = Math.round(data[index + c] * (1 - opacity));
    }

    function bounds(buf) {
        let minX = buf.width;
        let minY = buf.height;
        let maxX = -1;
        let maxY = -1;
        for (let y = 0; y < buf.height; y++) {
            for (let x = 0; x < buf.width; x++) {
                if (buf.data[(y * buf.width + x) * 4 + 3] > 0) {
                    minX = Math.min(minX, x);
                    maxX = Math.max(maxX, x);
                    minY = Math.min(minY, y);
                    maxY = Math.max(maxY, y);
                }
            }
        }
        return maxX < 0 ? null : { x: minX, y: minY, w: maxX - minX + 1, h: maxY - minY + 1 };
    }

    function crop(buf, box) {
        const out = buffer(box.w, box.h);
        for (let y = 0; y < box.h; y++) {
            const from = ((box.y + y) * buf.width + box.x) * 4;
            out.data.set(buf.data.subarray(from, from + box.w * 4), y * box.w * 4);
        }
        return out;
    }

    // ── Composing one sprite frame ──────────────────────────────────────────────────────────────

    function readPixel(skin, x, y, out, at) {
        if (x < 0 || y < 0 || x >= skin.width || y >= skin.height) {
            out[at] = out[at + 1] = out[at + 2] = out[at + 3] = 0;
            return;
        }
        const i = (y * skin.width + x) * 4;
        out[at] = skin.data[i];
        out[at + 1] = skin.data[i + 1];
        out[at + 2] = skin.data[i + 2];
        out[at + 3] = skin.data[i + 3];
    }

    function sourceRect(part, rectName, slimName, slim) {
        let rect = slim && part[slimName] ? part[slimName] : part[rectName];
        if (!rect)
            return null;
        if (part.arm && slim)
            rect = { ...rect, w: 3 };
        if (part.slimShiftX && slim)
            rect = { ...rect, x: rect.x - 1 };
        return rect;
    }

    // The part's source pixels at texture scale, with the outer layer merged in.
    function readPart(skin, part, slim, outerLayer) {
        const hd = skin.hd;
        const rect = part.src ? sourceRect(part, 'src', 'slimBase', slim) : sourceRect(part, 'base', 'slimBase', slim);
        const over = part.src || !outerLayer ? null : sourceRect(part, 'over', 'slimOver', slim);
        const out = buffer(rect.w * hd, rect.h * hd);
        const overlay = new Uint8ClampedArray(4);
        for (let y = 0; y < out.height; y++) {
            for (let x = 0; x < out.width; x++) {
                const at = (y * out.width + x) * 4;
                readPixel(skin, rect.x * hd + x, rect.y * hd + y, out.data, at);
                if (!over)
                    continue;
                readPixel(skin, over.x * hd + x, over.y * hd + y, overlay, 0);
                if (overlay[3] >= 128) {
                    const alpha = Math.max(out.data[at + 3], overlay[3]);
                    out.data.set(overlay, at);
                    out.data[at + 3] = alpha;
                }
            }
        }
        return { pixels: out, rect };
    }

    function resamplePart(pixels, rect, part, dest, hd) {
        const rotated = part.rot === 90 || part.rot === 270;
        const uw = rotated ? dest.h : dest.w;
        const uh = rotated ? dest.w : dest.h;
        const srcW = pixels.width;
        let cols = symmetricMap(srcW, uw);
        if (part.mirrorMap) {
            const base = cols;
            cols = base.map((_, i) => srcW - 1 - base[uw - 1 - i]);
        }
        if (part.mirrorX)
            cols = cols.slice().reverse();
        const rows = rect.h === 12 && uh === 10
            ? ROW_BAND_12_TO_10.map((r) => Math.min(pixels.height - 1, Math.floor(r * hd + hd / 2)))
            : nearestMap(pixels.height, uh);
        const out = buffer(dest.w, dest.h);
        for (let dy = 0; dy < dest.h; dy++) {
            for (let dx = 0; dx < dest.w; dx++) {
                let ux = dx;
                let uy = dy;
                if (part.rot === 180) {
                    ux = dest.w - 1 - dx;
                    uy = dest.h - 1 - dy;
                } else if (part.rot === 90) {
                    ux = dy;
                    uy = uh - 1 - dx;
                } else if (part.rot === 270) {
                    ux = uw - 1 - dy;
                    uy = dx;
                }
                const from = (rows[uy] * srcW + cols[ux]) * 4;
                out.data.set(pixels.data.subarray(from, from + 4), (dy * dest.w + dx) * 4);
            }
        }
        return out;
    }

    function isHeadPart(key) {
        return key.startsWith('head') || key.startsWith('hat');
    }

    function darkenAt(work, x, y, factor) {
        if (x < 0 || y < 0 || x >= work.width || y >= work.height)
            return;
        const i = (y * work.width + x) * 4;
        if (work.data[i + 3] === 0)
            return;
        for (let c = 0; c < 3; c++)
            work.data[i + c] = Math.round(work.data[i + c] * factor);
    }

    function ambientOcclusion(work, facing, poseName, groups, shift, headBottom) {
        const head = namedOffset(groups, 'head');
        if (!poseName || poseName === 'waving') {
            const counts = new Map();
            const columns = [];
            for (let i = 0; i < SPRITE_WIDTH; i++) {
                const col = i + shift + head.x;
                columns.push(col);
                if (headBottom.has(col))
                    counts.set(headBottom.get(col), (counts.get(headBottom.get(col)) || 0) + 1);
            }
            let baseRow = 17 + head.y;
            if (counts.size) {
                let best = -1;
                let bestCount = 0;
                for (const [row, count] of counts) {
                    if (count > bestCount || (count === bestCount && row > best)) {
                        best = row;
                        bestCount = count;
                    }
                }
                baseRow = best + 1;
            }
            for (const col of columns) {
                const row = headBottom.has(col) ? Math.max(baseRow, headBottom.get(col) + 1) : baseRow;
                darkenAt(work, col, row, mul(0.88));
            }

            const arm = namedOffset(groups, facing === 'right' ? 'lArm' : 'rArm');
            const col = (facing === 'right' ? 19 : 4) + shift + arm.x;
            const start = Math.max(18 + arm.y, headBottom.has(col) ? headBottom.get(col) + 1 : -Infinity);
            for (let row = start; row <= 26 + arm.y; row++)
                darkenAt(work, col, row, mul(0.86));
        }
        const leg = namedOffset(groups, facing === 'right' ? 'lLeg' : 'rLeg');
        const first = facing === 'right' ? 14 : 5;
        for (let col = first; col <= first + 4; col++) {
            for (let row = 27; row <= 32; row++)
                darkenAt(work, col + shift + leg.x, row + leg.y, mul(0.86));
        }
    }

    function composeSprite(skin, { camera, variant, poseName, groups, cropResult }) {
        const slim = skin.model === 'slim';
        const classic = !slim;
        const hd = Math.max(1, Math.round(skin.width / 64));
        const prepared = { ...skin, hd };
        const view = viewOf(camera);
        const layout = poseName ? poseLayout(camera, poseName) : { parts: view.base, shift: 0, width: SPRITE_WIDTH };
        const work = buffer(layout.width, SPRITE_HEIGHT);
        const headBottom = new Map();
        for (const part of layout.parts) {
            const head = isHeadPart(part.key);
            if (variant === 'head' && !head)
                continue;
            if (!skin.outerLayer && (part.hat || part.clothing))
                continue;
            const dest = classic && part.wideDest ? part.wideDest : part.dest;
            let shade = part.shade !== undefined ? part.shade : part.side ? mul(CHIBI_SIDE_SHADE) : 1;
            const offset = groupOffset(groups, part.key);
            const offX = offset ? offset[0] : 0;
            const offY = offset ? offset[1] : 0;
            if (offset && offset.length > 2)
                shade *= mul(offset[2]);
            const { pixels, rect } = readPart(prepared, part, slim, skin.outerLayer);
            const image = resamplePart(pixels, rect, part, dest, hd);
            const left = dest.x + layout.shift + offX;
            const top = dest.y + offY;
            for (let y = 0; y < image.height; y++) {
                for (let x = 0; x < image.width; x++) {
                    const i = (y * image.width + x) * 4;
                    if (image.data[i + 3] === 0)
                        continue;
                    if (head && image.data[i + 3] >= 128)
                        headBottom.set(left + x, Math.max(headBottom.get(left + x) ?? -Infinity, top + y));
                    darkenPixel(image.data, i, shade);
                    if (part.aoTop !== undefined && y === 0)
                        darkenPixel(image.data, i, mul(part.aoTop));
                }
            }
            blendOver(work, image, left, top);
        }
        if (view.facing !== 'front' && variant !== 'head')
            ambientOcclusion(work, view.facing, poseName, groups, layout.shift, headBottom);
        const cut = BUST_CUT[variant];
        if (cut !== undefined)
            work.data.fill(0, cut * work.width * 4);
        if (cropResult) {
            const box = bounds(work);
            return { pixels: box ? crop(work, box) : work, shift: layout.shift };
        }
        return { pixels: work, shift: layout.shift };
    }

    function bakeEmote(skin, variant, camera, emote) {
        const frames = CHIBI_ANIMS[emote].map((frame) => {
            const composed = composeSprite(skin, {
                camera, variant, poseName: frame.pose || null, groups: frame.groups || null, cropResult: false,
            });
            return { pixels: composed.pixels, x: -composed.shift, dy: frame.dy || 0, ms: frame.ms };
        });
        const minX = Math.min(...frames.map((f) => f.x));
        const maxX = Math.max(...frames.map((f) => f.x + f.pixels.width));
        const minY = Math.min(...frames.map((f) => f.dy));
        const maxY = Math.max(...frames.map((f) => f.dy + f.pixels.height));
        const boxed = frames.map((f) => {
            const box = buffer(maxX - minX, maxY - minY);
            blendOver(box, f.pixels, f.x - minX, f.dy - minY);
            return { ...f, pixels: box };
        });
        // One crop for all frames, so the figure does not jump between them.
        let union = null;
        for (const f of boxed) {
            const b = bounds(f.pixels);
            if (!b)
                continue;
            union = union
                ? {
                    x: Math.min(union.x, b.x), y: Math.min(union.y, b.y),
                    r: Math.max(union.r, b.x + b.w), bt: Math.max(union.bt, b.y + b.h),
                }
                : { x: b.x, y: b.y, r: b.x + b.w, bt: b.y + b.h };
        }
        const cropBox = union ? { x: union.x, y: union.y, w: union.r - union.x, h: union.bt - union.y } : null;
        const anchorColumn = variant === 'head' ? null : camera === 'front' ? 10 : 12;
        return boxed.map((f) => {
            const pixels = cropBox ? crop(f.pixels, cropBox) : f.pixels;
            const anchor = anchorColumn === null ? null : anchorColumn - minX - (cropBox ? cropBox.x : 0);
            return { pixels, ms: f.ms, anchor };
        });
    }

    // ── Skins ───────────────────────────────────────────────────────────────────────────────────

    const FALLBACK_RECTS = [
        ['#d7a57b', [[0, 8, 32, 8]]],
        ['#553d6f', [[16, 20, 20, 12], [16, 36, 20, 12]]],
        ['#cca078', [[40, 20, 12, 12], [32, 52, 24, 12]]],
        ['#263b62', [[0, 20, 8, 12], [16, 52, 8, 12]]],
        ['#362845', [[8, 8, 8, 3], [8, 11, 2, 2], [14, 11, 2, 2]]],
        ['#7ee0c3', [[10, 12, 2, 1], [14, 12, 2, 1]]],
    ];

    const LEGACY_MIRRORS = [
        [4, 16, 4, 4, 20, 48], [8, 16, 4, 4, 24, 48], [0, 20, 4, 12, 24, 52], [4, 20, 4, 12, 20, 52],
        [8, 20, 4, 12, 16, 52], [12, 20, 4, 12, 28, 52], [44, 16, 4, 4, 36, 48], [48, 16, 4, 4, 40, 48],
        [40, 20, 4, 12, 40, 52], [44, 20, 4, 12, 36, 52], [48, 20, 4, 12, 32, 52], [52, 20, 4, 12, 44, 52],
    ];

    const SLIM_TEST_RECTS = [[50, 16, 2, 4], [54, 20, 2, 12], [42, 48, 2, 4], [46, 52, 2, 12]];

    function defaultCanvasFactory(width, height) {
        if (typeof document === 'undefined' || typeof document.createElement !== 'function')
            throw new Error('Canvas 2D não disponível neste ambiente');
        const canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        return canvas;
    }

    function defaultImageFactory() {
        if (typeof Image !== 'function')
            throw new Error('Decodificação de imagem não disponível neste ambiente');
        return new Image();
    }

    function modelName(model) {
        const m = String(model ?? '').toLowerCase();
        if (m === 'slim' || m === 'alex')
            return 'slim';
        if (m === 'classic' || m === 'steve')
            return 'classic';
        return 'default';
    }

    function validSize(width, height) {
        if (!Number.isInteger(width) || width < 64 || width > 1024 || width % 64 !== 0)
            return false;
        return height === width || (height === width / 2 && height === 32 * (width / 64));
    }

    function sizeOf(image) {
        const width = Number(image && (image.naturalWidth || image.width)) || 0;
        const height = Number(image && (image.naturalHeight || image.height)) || 0;
        return { width, height };
    }

    class SkinRepository {
        constructor(options = {}) {
            this.canvasFactory = options.canvasFactory || defaultCanvasFactory;
            this.imageFactory = options.imageFactory || defaultImageFactory;
            const limit = Math.floor(Number(options.cacheLimit));
            this.cacheLimit = Number.isFinite(limit) ? Math.max(1, limit) : DEFAULT_CACHE_LIMIT;
            this.cache = new Map();
            this.fallbackCanvas = null;
        }

        fallbackImage() {
            if (!this.fallbackCanvas) {
                const canvas = this.canvasFactory(64, 64);
                const ctx = canvas.getContext('2d');
                for (const [colour, rects] of FALLBACK_RECTS) {
                    ctx.fillStyle = colour;
                    for (const [x, y, w, h] of rects)
                        ctx.fillRect(x, y, w, h);
                }
                this.fallbackCanvas = canvas;
            }
            return this.fallbackCanvas;
        }

        fallback(options = {}, error = null) {
            return Object.freeze({
                image: this.fallbackImage(),
                width: 64,
                height: 64,
                scale: 1,
                legacy: false,
                model: 'classic',
                outerLayer: false,
                fallback: true,
                error: error ? String(error.message || error) : null,
                cacheKey: options.cacheKey ?? null,
            });
        }

        decode(source) {
            if (typeof source !== 'string')
                return Promise.resolve(source);
            return new Promise((resolve, reject) => {
                const image = this.imageFactory();
                image.onload = () => resolve(image);
                image.onerror = () => reject(new Error('A skin não pôde ser decodificada'));
                image.src = source;
            });
        }

        async load(source, options = {}) {
            const model = options.model ?? 'default';
            const key = options.cacheKey !== undefined && options.cacheKey !== null && options.cacheKey !== ''
                ? `${options.cacheKey}\u0000${model}`
                : null;
            if (key && this.cache.has(key)) {
                const hit = this.cache.get(key);
                this.cache.delete(key);
                this.cache.set(key, hit);
                return hit;
            }
            let record;
            try {
                const image = await this.decode(source);
                const { width, height } = sizeOf(image);
                if (!validSize(width, height))
                    throw new Error(`Dimensões de skin inválidas: ${width || 0}x${height || 0}`);
                record = Object.freeze({
                    image,
                    width,
                    height,
                    scale: width / 64,
                    legacy: height !== width,
                    model: modelName(options.model),
                    outerLayer: options.outerLayer !== false,
                    fallback: false,
                    error: null,
                    cacheKey: options.cacheKey ?? null,
                });
            } catch (error) {
                try {
                    record = this.fallback(options, error);
                } catch (fallbackError) {
                    return Promise.reject(fallbackError);
                }
            }
            if (key) {
                this.cache.set(key, record);
                while (this.cache.size > this.cacheLimit)
                    this.cache.delete(this.cache.keys().next().value);
            }
            return record;
        }

        invalidate(cacheKey) {
            for (const [key, record] of this.cache) {
                if (record.cacheKey === cacheKey || key.split('\u0000')[0] === String(cacheKey))
                    this.cache.delete(key);
            }
        }

        clear() {
            this.cache.clear();
        }
    }

    // The skin as square pixels: a legacy texture gets its left limbs from the mirrored right ones.
    function prepareSkin(record, canvasFactory) {
        const width = record.width;
        const canvas = canvasFactory(width, width);
        const ctx = canvas.getContext('2d');
        ctx.imageSmoothingEnabled = false;
        ctx.drawImage(record.image, 0, 0);
        const data = ctx.getImageData(0, 0, width, width).data;
        if (record.legacy) {
            const s = record.scale;
            for (const [x, y, w, h, tx, ty] of LEGACY_MIRRORS) {
                for (let row = 0; row < h * s; row++) {
                    for (let col = 0; col < w * s; col++) {
                        const from = ((y * s + row) * width + x * s + col) * 4;
                        const to = ((ty * s + row) * width + tx * s + (w * s - 1 - col)) * 4;
                        data.copyWithin(to, from, from + 4);
                    }
                }
            }
        }
        return { width, height: width, data };
    }

    function resolveModel(record, pixels) {
        if (record.fallback)
            return 'classic';
        if (record.model === 'slim' || record.model === 'classic')
            return record.model;
        if (record.legacy || !pixels)
            return 'classic';
        const s = Math.max(1, Math.floor(record.width / 64));
        for (const [x, y, w, h] of SLIM_TEST_RECTS) {
            if ((x + w) * s > pixels.width || (y + h) * s > pixels.height)
                return 'classic';
            for (let row = y * s; row < (y + h) * s; row++) {
                for (let col = x * s; col < (x + w) * s; col++) {
                    if (pixels.data[(row * pixels.width + col) * 4 + 3] > 16)
                        return 'classic';
                }
            }
        }
        return 'slim';
    }

    // ── Renderer ────────────────────────────────────────────────────────────────────────────────

    function toCanvas(pixels, canvasFactory) {
        const canvas = canvasFactory(pixels.width, pixels.height);
        const ctx = canvas.getContext('2d');
        const image = ctx.createImageData(pixels.width, pixels.height);
        image.data.set(pixels.data);
        ctx.putImageData(image, 0, 0);
        return canvas;
    }

    // How long before a frame change its animation frame is asked for.
    const FRAME_LEAD_MS = 20;

    class MiniAvatarRenderer {
        constructor(canvas, options = {}) {
            if (!canvas || typeof canvas.getContext !== 'function')
                throw new Error('MiniAvatarRenderer requer um canvas válido');
            const ctx = canvas.getContext('2d');
            if (!ctx)
                throw new Error('Contexto Canvas 2D indisponível');
            this.canvas = canvas;
            this.ctx = ctx;
            this.variant = pick(VARIANTS, options.variant);
            this.camera = pick(CAMERAS, options.camera);
            this.emote = pick(EMOTES, options.emote);
            this.motion = pick(MOTION_MODES, options.motion);
            this.canvasFactory = options.canvasFactory || defaultCanvasFactory;
            this.repository = options.repository || new SkinRepository({ canvasFactory: this.canvasFactory });
            this.raf = options.requestAnimationFrame || ((cb) => window.requestAnimationFrame(cb));
            this.caf = options.cancelAnimationFrame || ((id) => window.cancelAnimationFrame(id));
            this.delay = options.setTimeout || ((cb, ms) => window.setTimeout(cb, ms));
            this.undelay = options.clearTimeout || ((id) => window.clearTimeout(id));
            this.now = options.now || (() => window.performance.now());
            this.frameTimer = null;
            this.skin = this.repository.fallback({});
            this.prepared = null;
            this.model = 'classic';
            this.frames = new Map();
            this.paused = true;
            this.destroyed = false;
            this.frameRequest = null;
            this.shownFrame = null;
            this.clockStart = null;
            this.reducedUntil = null;
            this.clear();
            if (options.autoStart !== false)
                this.start();
            this.ready = options.skin !== undefined && options.skin !== null
                ? this.setSkin(options.skin, { model: options.model })
                : Promise.resolve(this.skin);
        }

        clear() {
            const size = OUTPUT_SIZE[this.variant];
            // Setting a canvas's size, even to the same one, throws its pixels away and makes new ones.
            if (this.canvas.width !== size.width)
                this.canvas.width = size.width;
            if (this.canvas.height !== size.height)
                this.canvas.height = size.height;
            this.ctx.setTransform(1, 0, 0, 1, 0, 0);
            this.ctx.imageSmoothingEnabled = false;
            this.ctx.clearRect(0, 0, size.width, size.height);
        }

        async setSkin(source, options = {}) {
            this.stopLoop();
            const record = await this.repository.load(source, options);
            if (this.destroyed)
                return record;
            this.skin = record;
            this.frames.clear();
            let pixels = null;
            try {
                pixels = prepareSkin(record, this.canvasFactory);
            } catch (_) {
                pixels = null;
            }
            this.prepared = pixels;
            this.model = resolveModel(record, pixels);
            this.bake(this.emote);
            this.restartClock();
            this.renderFrame(0);
            this.requestLoop();
            return record;
        }

        bake(emote) {
            if (!this.prepared)
                return [];
            if (!this.frames.has(emote)) {
                const skin = { ...this.prepared, model: this.model, outerLayer: this.skin.outerLayer };
                const frames = bakeEmote(skin, this.variant, this.camera, emote)
                    .map((f) => ({ ...f, canvas: toCanvas(f.pixels, this.canvasFactory) }));
                this.frames.set(emote, frames);
            }
            return this.frames.get(emote);
        }

        activeEmote() {
            return this.emote;
        }

        setVariant(variant) {
            this.variant = pick(VARIANTS, variant);
            this.frames.clear();
            this.bake(this.emote);
            this.renderFrame(this.elapsed());
        }

        setCamera(camera) {
            this.camera = pick(CAMERAS, camera);
            this.frames.clear();
            this.bake(this.emote);
            this.renderFrame(this.elapsed());
        }

        setMotion(motion) {
            this.motion = pick(MOTION_MODES, motion);
            this.stopLoop();
            this.restartClock();
            this.reducedUntil = null;
            this.renderFrame(0);
            this.requestLoop();
        }

        play(emote) {
            this.emote = pick(EMOTES, emote ?? 'idle');
            this.stopLoop();
            this.restartClock();
            this.reducedUntil = this.motion === 'reduced' && this.emote !== 'idle' ? REDUCED_EMOTE_MS : null;
            this.bake(this.emote);
            this.renderFrame(0);
            this.requestLoop();
        }

        start() {
            if (this.destroyed)
                return;
            this.paused = false;
            this.renderFrame(0);
            this.requestLoop();
        }

        resume() {
            this.start();
        }

        pause() {
            this.paused = true;
            this.stopLoop();
            this.restartClock();
        }

        destroy() {
            this.pause();
            this.destroyed = true;
        }

        invalidateSkin(cacheKey) {
            this.repository.invalidate(cacheKey);
        }

        restartClock() {
            this.clockStart = null;
        }

        elapsed() {
            return 0;
        }

        stopLoop() {
            if (this.frameTimer !== null) {
                this.undelay(this.frameTimer);
                this.frameTimer = null;
            }
            if (this.frameRequest !== null) {
                try {
                    this.caf(this.frameRequest);
                } catch (_) {
                    // A request that cannot be cancelled finds the loop stopped when it fires.
                }
                this.frameRequest = null;
            }
        }

        wantsFrames() {
            if (this.paused || this.destroyed || this.frameRequest !== null || this.frameTimer !== null ||
                this.skin.fallback)
                return false;
            if (this.motion === 'full')
                return true;
            return this.motion === 'reduced' && this.emote !== 'idle' && this.reducedUntil !== null;
        }

        requestLoop() {
            if (!this.wantsFrames())
                return;
            this.frameRequest = this.raf((now) => {
                this.frameRequest = null;
                if (this.paused || this.destroyed)
                    return;
                if (this.clockStart === null)
                    this.clockStart = now;
                const elapsed = now - this.clockStart;
                if (this.reducedUntil !== null && elapsed >= this.reducedUntil) {
                    this.reducedUntil = null;
                    this.emote = 'idle';
                    this.bake('idle');
                    this.renderFrame(0);
                    return;
                }
                if (this.frameToShow(elapsed) !== this.shownFrame)
                    this.renderFrame(elapsed);
                this.waitForFrameChange(elapsed);
            });
        }

        // While the shown frame holds (the idle emote holds each for half a second) the page is
        // left alone: a timer wakes the loop shortly before the frame changes, and the one
        // animation frame that draws the change is asked for once it is due.
        waitForFrameChange(elapsed) {
            const until = this.untilFrameChange(elapsed);
            if (!Number.isFinite(until))
                return;
            const due = this.clockStart + elapsed + until;
            const wait = until - FRAME_LEAD_MS;
            if (wait <= FRAME_LEAD_MS) {
                this.askForFrameAt(due);
                return;
            }
            this.frameTimer = this.delay(() => {
                this.frameTimer = null;
                this.askForFrameAt(due);
            }, wait);
        }

        // `due` is on the animation frames' clock, which is the page's: an animation frame asked
        // for before it would find the shown frame still holding.
        askForFrameAt(due) {
            const rest = due - this.now();
            if (!(rest > 0)) {
                this.requestLoop();
                return;
            }
            this.frameTimer = this.delay(() => {
                this.frameTimer = null;
                this.requestLoop();
            }, rest);
        }

        // Milliseconds from `elapsed` until another frame is due (or the reduced-motion window
        // ends); Infinity when the shown frame stays.
        untilFrameChange(elapsed) {
            const frames = this.prepared ? this.bake(this.emote) : [];
            let until = Infinity;
            if (frames.length > 1 && this.motion !== 'off') {
                const total = frames.reduce((sum, f) => sum + f.ms, 0);
                const t = this.motion === 'full' ? elapsed % total : Math.min(elapsed, total);
                let running = 0;
                for (const frame of frames) {
                    running += frame.ms;
                    if (running > t) {
                        until = running - t;
                        break;
                    }
                }
            }
            if (this.reducedUntil !== null)
                until = Math.min(until, this.reducedUntil - elapsed);
            return until;
        }

        frameToShow(elapsed) {
            const frames = this.prepared ? this.bake(this.emote) : [];
            if (!frames.length)
                return null;
            return this.motion === 'off' ? frames[0] : this.frameAt(frames, Number(elapsed) || 0);
        }

        frameAt(frames, elapsed) {
            if (frames.length === 1)
                return frames[0];
            const total = frames.reduce((sum, f) => sum + f.ms, 0);
            const t = this.motion === 'full' ? elapsed % total : Math.min(elapsed, total);
            let running = 0;
            for (const frame of frames) {
                running += frame.ms;
                if (running > t)
                    return frame;
            }
            return frames[frames.length - 1];
        }

        renderFrame(elapsed = 0) {
            if (this.destroyed)
                return this.canvas;
            this.clear();
            const frame = this.frameToShow(elapsed);
            this.shownFrame = frame;
            if (!frame)
                return this.canvas;
            const { width, height } = OUTPUT_SIZE[this.variant];
            const fw = frame.pixels.width;
            const fh = frame.pixels.height;
            const k = Math.max(1, Math.floor(Math.min(width / fw, height / fh)));
            const left = frame.anchor !== null
                ? Math.round(width / 2 - frame.anchor * k)
                : Math.round((width - fw * k) / 2);
            const top = Math.round((height - fh * k) / 2);
            this.ctx.imageSmoothingEnabled = false;
            this.ctx.drawImage(frame.canvas, 0, 0, fw, fh, left, top, fw * k, fh * k);
            return this.canvas;
        }
    }

    // ── Registration ────────────────────────────────────────────────────────────────────────────

    let sharedRepository = null;
    function repository() {
        if (!sharedRepository)
            sharedRepository = new SkinRepository();
        return sharedRepository;
    }

    async function createRenderer(canvas, options = {}) {
        const renderer = new MiniAvatarRenderer(canvas, { ...options, repository: options.repository || repository() });
        await renderer.ready;
        return renderer;
    }

    const MiniAvatar = Object.freeze({
        VARIANTS,
        CAMERAS,
        EMOTES,
        MOTION_MODES,
        OUTPUT_SIZE,
        MiniAvatarRenderer,
        SkinRepository,
        createRenderer,
        loadSkin: (source, options) => repository().load(source, options),
        invalidateSkin: (cacheKey) => repository().invalidate(cacheKey),
        clearSkinCache: () => repository().clear(),
    });

    window.VTX.exportModule('miniAvatar', { MiniAvatar }, { onWindow: [] });
})();
