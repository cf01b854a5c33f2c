// The mini avatar renderer in headless Chromium: fixture skins painted on a canvas, figures
// drawn, and output pixels checked at coordinates worked out from the part tables.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { openBrowser } from './support/browser.mjs';
import { repoRoot } from './support/launcher.mjs';

let browser;
let page;
// A skin painted black all over, as a data address.
let solidSkin;

before(async () => {
    browser = await openBrowser();
    page = browser.context.pages()[0] ?? (await browser.context.newPage());
    await page.setContent('<!DOCTYPE html><html><body></body></html>');
    for (const file of ['js/vtx-namespace.js', 'js/mini-avatar/01-mini-avatar.js'])
        await page.addScriptTag({ content: fs.readFileSync(path.join(repoRoot, 'frontend', file), 'utf8') });
    solidSkin = await page.evaluate(() => {
        const skin = document.createElement('canvas');
        skin.width = 64;
        skin.height = 64;
        skin.getContext('2d').fillRect(0, 0, 64, 64);
        return skin.toDataURL();
    });
});

after(async () => {
    await browser?.close();
});

// Paints a fixture skin in the page and draws it; answers the RGBA of the output pixels asked for.
// Body (16..40 × 20..32) is green, the right arm (40..56 × 16..32) red, the head (0..32 × 0..16)
// blue, the legs grey; every outer layer is transparent. `slim` clears the slim-test columns,
// `legacy` paints a 64×32 texture, `alpha17` leaves one pixel of alpha 17 in a slim-test column.
async function drawFixture(fixture, render, points) {
    return page.evaluate(async ({ fixture, render, points }) => {
        const height = fixture.legacy ? 32 : 64;
        const skin = document.createElement('canvas');
        skin.width = 64;
        skin.height = height;
        const ctx = skin.getContext('2d');
        const fill = (colour, x, y, w, h) => {
            ctx.fillStyle = colour;
            ctx.fillRect(x, y, w, h);
        };
        fill('rgb(30,60,220)', 0, 0, 32, 16);
        fill('rgb(100,200,60)', 16, 16, 24, 16);
        fill('rgb(220,30,30)', 40, 16, 16, 16);
        fill('rgb(120,120,120)', 0, 16, 16, 16);
        if (!fixture.legacy) {
            fill('rgb(120,120,120)', 16, 48, 16, 16);
            fill('rgb(220,30,30)', 32, 48, 16, 16);
        }
        if (fixture.slim) {
            for (const [x, y, w, h] of [[50, 16, 2, 4], [54, 20, 2, 12], [42, 48, 2, 4], [46, 52, 2, 12]])
                ctx.clearRect(x, y, w, h);
        }
        if (fixture.alpha17)
            fill('rgba(0,0,0,0.0667)', 50, 16, 1, 1);
        const { MiniAvatar } = window.VTX;
        const canvas = document.createElement('canvas');
        const renderer = new MiniAvatar.MiniAvatarRenderer(canvas, { ...render, autoStart: false,
            repository: new MiniAvatar.SkinRepository() });
        const record = await renderer.setSkin(skin.toDataURL('image/png'), { model: fixture.model });
        renderer.renderFrame(render.elapsed ?? 0);
        const out = canvas.getContext('2d');
        return {
            size: [canvas.width, canvas.height],
            fallback: record.fallback,
            pixels: points.map(([x, y]) => Array.from(out.getImageData(x, y, 1, 1).data)),
        };
    }, { fixture, render, points });
}

// Hero, quarter-right, idle: the crop box starts at sprite (1, 1) and is 22 × 32, so the scale is 4,
// the anchor column 12 sits at the middle (left edge 24) and the top edge is 10.
const hero = { variant: 'hero', camera: 'quarter-right', emote: 'idle', motion: 'off' };
const heroPixel = (col, row) => [24 + (col - 1) * 4 + 1, 10 + (row - 1) * 4 + 1];
const RED = [220, 30, 30, 255];
const SHADED_GREEN = [79, 158, 47, 255]; // side shade 0.84 at strength 53: black at 0.210 over green

test('arm width follows the model: classic arms cover sprite column 8, slim ones leave the body side', async () => {
    const cases = [
        { name: 'classic 64x64', fixture: {}, column8: RED },
        { name: 'slim (transparent test columns)', fixture: { slim: true }, column8: SHADED_GREEN },
        { name: 'alpha 17 in a test column is classic', fixture: { slim: true, alpha17: true }, column8: RED },
        { name: 'model "alex" is slim without looking', fixture: { model: 'alex' }, column8: SHADED_GREEN },
        { name: 'model "steve" is classic without looking', fixture: { slim: true, model: 'steve' }, column8: RED },
        { name: 'legacy 64x32 is classic', fixture: { legacy: true }, column8: RED },
    ];
    for (const c of cases) {
        const drawn = await drawFixture(c.fixture, hero, [heroPixel(8, 20), heroPixel(0, 0)]);
        assert.deepEqual(drawn.size, [136, 148], c.name);
        assert.equal(drawn.fallback, false, c.name);
        assert.deepEqual(drawn.pixels[0], c.column8, c.name);
    }
});

test('a legacy 64x32 skin gets left limbs mirrored from the right ones', async () => {
    // Sprite column 21 row 20 is the far (left) arm's front face in the quarter-right view.
    const drawn = await drawFixture({ legacy: true }, hero, [heroPixel(21, 20)]);
    assert.deepEqual(drawn.pixels[0], RED);
});

test('the head variant keeps only the head, centred and enlarged four times', async () => {
    // Flat view: the head front fills sprite 2..17 × 1..16, a 16 × 16 crop, scale 4 at (4, 4).
    const drawn = await drawFixture({}, { variant: 'head', camera: 'front', motion: 'off' },
        [[36, 36], [4, 4], [67, 67], [2, 2], [69, 69]]);
    assert.deepEqual(drawn.size, [72, 72]);
    assert.deepEqual(drawn.pixels.slice(0, 3), [[30, 60, 220, 255], [30, 60, 220, 255], [30, 60, 220, 255]]);
    assert.equal(drawn.pixels[3][3], 0);
    assert.equal(drawn.pixels[4][3], 0);
});

test('idle alternates two frames: head, body and arms drop one sprite pixel, the legs stay', async () => {
    const legs = heroPixel(10, 30);
    const shoulder = heroPixel(15, 17);
    const first = await drawFixture({}, { ...hero, motion: 'full', elapsed: 0 }, [legs, shoulder]);
    const second = await drawFixture({}, { ...hero, motion: 'full', elapsed: 500 }, [legs, shoulder]);
    const again = await drawFixture({}, { ...hero, motion: 'full', elapsed: 1000 }, [legs, shoulder]);
    assert.deepEqual(first.pixels[0], second.pixels[0]);
    // Row 17 under the head: the darkened shoulder row first, the head's last row once it dropped.
    assert.notDeepEqual(first.pixels[1], second.pixels[1]);
    assert.deepEqual(second.pixels[1].slice(0, 3), [30, 60, 220]);
    assert.deepEqual(again.pixels, first.pixels);
});

test('images that are not skins give the painted fallback figure with the error inside', async () => {
    const answers = await page.evaluate(async () => {
        const { MiniAvatar } = window.VTX;
        const repo = new MiniAvatar.SkinRepository();
        const odd = document.createElement('canvas');
        odd.width = 64;
        odd.height = 48;
        const bad = await repo.load(odd.toDataURL(), { cacheKey: 'x' });
        const broken = await repo.load('data:image/png;base64,AAAA', { cacheKey: 'y' });
        const cached = await repo.load('ignored', { cacheKey: 'x' });
        repo.invalidate('x');
        return { bad: [bad.fallback, bad.error, bad.model], broken: [broken.fallback, broken.error],
            cachedSame: cached === bad, afterInvalidate: repo.cache.size };
    });
    assert.deepEqual(answers.bad, [true, 'Dimensões de skin inválidas: 64x48', 'classic']);
    assert.deepEqual(answers.broken, [true, 'A skin não pôde ser decodificada']);
    assert.equal(answers.cachedSame, true);
    assert.equal(answers.afterInvalidate, 1);
});

test('reduced motion plays a wave for 520 ms, then stays on the first idle frame', async () => {
    const seen = await page.evaluate(async () => {
        const { MiniAvatar } = window.VTX;
        const skin = document.createElement('canvas');
        skin.width = 64;
        skin.height = 64;
        const ctx = skin.getContext('2d');
        ctx.fillStyle = '#2060c0';
        ctx.fillRect(0, 0, 64, 64);
        const callbacks = [];
        // While a frame holds, the renderer waits on a timer (run here as soon as it is set) before
        // it asks for the next animation frame.
        const timers = [];
        const canvas = document.createElement('canvas');
        const renderer = new MiniAvatar.MiniAvatarRenderer(canvas, {
            variant: 'hero', camera: 'front', motion: 'reduced', autoStart: false,
            repository: new MiniAvatar.SkinRepository(),
            requestAnimationFrame: (cb) => callbacks.push(cb),
            cancelAnimationFrame: () => {},
            setTimeout: (cb) => timers.push(cb),
            clearTimeout: () => {},
        });
        await renderer.setSkin(skin.toDataURL());
        renderer.start();
        const idleRequests = callbacks.length;
        renderer.play('wave');
        const snap = () => canvas.toDataURL();
        const shots = {};
        for (const t of [0, 100, 300, 519, 520]) {
            const cb = callbacks.shift();
            if (!cb)
                break;
            cb(1000 + t);
            shots[t] = snap();
            while (timers.length)
                timers.shift()();
        }
        const idle = new MiniAvatar.MiniAvatarRenderer(document.createElement('canvas'), {
            variant: 'hero', camera: 'front', motion: 'off', autoStart: false, repository: new MiniAvatar.SkinRepository() });
        await idle.setSkin(skin.toDataURL());
        return { idleRequests, shots, pending: callbacks.length, idleFirst: idle.renderFrame(0).toDataURL(),
            emote: renderer.emote };
    });
    assert.equal(seen.idleRequests, 0, 'idle under reduced motion asks for no animation frames');
    assert.equal(seen.shots[0], seen.shots[100]);
    assert.notEqual(seen.shots[100], seen.shots[300]);
    assert.equal(seen.shots[300], seen.shots[519]);
    assert.equal(seen.shots[520], seen.idleFirst);
    assert.equal(seen.emote, 'idle');
    assert.equal(seen.pending, 0);
});

test('an idle figure leaves the page alone while its frame holds', async () => {
    const seen = await page.evaluate(async (source) => {
        const { MiniAvatar } = window.VTX;
        const frames = [];
        const timers = [];
        const renderer = new MiniAvatar.MiniAvatarRenderer(document.createElement('canvas'), {
            variant: 'hero', camera: 'front', motion: 'full', autoStart: false,
            repository: new MiniAvatar.SkinRepository(),
            requestAnimationFrame: (cb) => frames.push(cb),
            cancelAnimationFrame: () => {},
            setTimeout: (cb, ms) => timers.push(ms),
            clearTimeout: () => {},
        });
        await renderer.setSkin(source);
        renderer.start();
        frames.shift()(1000);
        const afterFirst = { frames: frames.length, timers: [...timers] };
        renderer.pause();
        return afterFirst;
    }, solidSkin);
    // Idle frames change every 500 ms: one timer till shortly before the next, no animation frames.
    assert.equal(seen.frames, 0);
    assert.equal(seen.timers.length, 1);
    assert.ok(seen.timers[0] > 400 && seen.timers[0] < 500, `waits ${seen.timers[0]} ms`);
});

test('a running idle figure asks for one animation frame per frame change, whenever the frames land', async () => {
    // Two seconds of a page on a simulated clock: timers fire when due, animation frames at the
    // next display refresh (60 Hz, shifted by `phase` ms), each with that refresh's time stamp.
    const seen = await page.evaluate(async (source) => {
        const { MiniAvatar } = window.VTX;
        const results = [];
        for (const phase of [0, 5, 11, 16]) {
            let clock = 1000;
            let queue = [];
            const refresh = 1000 / 60;
            const at = (t, run) => queue.push({ t, run });
            const canvas = document.createElement('canvas');
            let frames = 0;
            const renderer = new MiniAvatar.MiniAvatarRenderer(canvas, {
                variant: 'hero', camera: 'front', motion: 'full', autoStart: false,
                repository: new MiniAvatar.SkinRepository(),
                now: () => clock,
                requestAnimationFrame: (cb) => {
                    frames += 1;
                    const next = phase + Math.floor((clock - phase) / refresh + 1) * refresh;
                    at(next, () => cb(next));
                    return frames;
                },
                cancelAnimationFrame: () => {},
                setTimeout: (cb, ms) => at(clock + ms, cb),
                clearTimeout: () => {},
            });
            await renderer.setSkin(source);
            renderer.start();
            const shown = [];
            while (queue.length && clock < 3000) {
                queue.sort((a, b) => a.t - b.t);
                const event = queue.shift();
                clock = Math.max(clock, event.t);
                event.run();
                const picture = canvas.toDataURL();
                if (picture !== shown.at(-1))
                    shown.push(picture);
            }
            renderer.pause();
            queue = [];
            results.push({ phase, frames, changes: shown.length - 1, distinct: new Set(shown).size });
        }
        return results;
    }, solidSkin);
    for (const { phase, frames, changes, distinct } of seen) {
        // 1000 to 3000: the first frame, then a change every 500 ms.
        assert.equal(changes, 3, `phase ${phase}: the drawn frame changes every 500 ms`);
        assert.equal(distinct, 2, `phase ${phase}: two idle frames alternate`);
        assert.ok(frames <= changes + 2, `phase ${phase}: ${frames} animation frames for ${changes} changes`);
    }
});

test('the home figure stops while the window has no focus or the figure is out of sight', async () => {
    const home = await browser.context.newPage();
    try {
        await home.setContent(`<!DOCTYPE html><html><body data-page="home"><main id="page-home">
            <div id="heroSkinFigure" style="width: 200px; height: 250px"></div></main>
            <div style="height: 4000px"></div></body></html>`);
        await home.evaluate((source) => {
            window.vtxWhenSeenChanges = () => {};
            window.vtxCurrentPlayer = { uuid: 'a1', username: 'Ana' };
            window.bridgeInvoke = async () => source;
        }, solidSkin);
        for (const file of ['js/vtx-namespace.js', 'js/mini-avatar/01-mini-avatar.js', 'js/mini-avatar/02-surfaces.js'])
            await home.addScriptTag({ content: fs.readFileSync(path.join(repoRoot, 'frontend', file), 'utf8') });
        await home.evaluate(async () => {
            window.__hero = await window.VTX.miniAvatarSurfaces.setHeroSkinFigure('a1');
        });
        const running = (expected) => home.waitForFunction((e) => window.__hero.paused === !e, expected);
        await running(true);
        for (const [what, change, expected] of [
            ['the window loses the focus', () => window.dispatchEvent(new Event('blur')), false],
            ['the window gets it back', () => window.dispatchEvent(new Event('focus')), true],
            ['the figure is scrolled out of sight', () => window.scrollTo(0, 3000), false],
            ['the figure is scrolled back', () => window.scrollTo(0, 0), true],
        ]) {
            await home.evaluate(change);
            await running(expected).catch(() => assert.fail(`${what}: the figure should ${expected ? 'run' : 'stop'}`));
        }
    } finally {
        await home.close();
    }
});
