// Stand-ins around the page scripts under test.
//
// In a script context of Node (loadClassicScripts): a shell bridge answering from a table, and a
// document holding plain elements with the few members the start-up scripts touch.
//
// In headless Chromium on the launcher's page (openHookedPage): the real bridge, wrapped before
// the page's scripts run, so that a test can record the commands the page calls, answer chosen
// commands itself (commands whose back end arrives with later features), deliver back-end events
// to the page's subscriptions, and shorten the real-time channel's periods.
import { openLauncherPage } from './session.mjs';

// `answers` maps a command to a value, or to a function of the arguments (which may throw or
// return a promise). Unknown commands answer null.
export function fakeBridge(answers = {}) {
    const calls = [];
    const handlers = new Map();
    return {
        calls,
        answers,
        invoke(cmd, args) {
            calls.push({ cmd, args });
            const answer = answers[cmd];
            return Promise.resolve().then(() => (typeof answer === 'function' ? answer(args) : answer ?? null));
        },
        listen(event, cb) {
            if (!handlers.has(event))
                handlers.set(event, []);
            handlers.get(event).push(cb);
            return Promise.resolve(() => {});
        },
        emit(event, payload) {
            for (const cb of handlers.get(event) ?? [])
                cb({ event, id: 1, payload });
        },
        commands: () => calls.map((c) => c.cmd),
    };
}

export function fakeElement(id, { hidden = false, text = '' } = {}) {
    const classes = new Set(hidden ? ['hidden'] : []);
    const listeners = new Map();
    return {
        id,
        textContent: text,
        style: {},
        classList: {
            add: (...names) => names.forEach((n) => classes.add(n)),
            remove: (...names) => names.forEach((n) => classes.delete(n)),
            contains: (name) => classes.has(name),
            toggle(name, force) {
                const on = force === undefined ? !classes.has(name) : Boolean(force);
                if (on)
                    classes.add(name);
                else
                    classes.delete(name);
                return on;
            },
        },
        addEventListener(type, fn) {
            if (!listeners.has(type))
                listeners.set(type, []);
            listeners.get(type).push(fn);
        },
        click() {
            for (const fn of listeners.get('click') ?? [])
                fn({ type: 'click', target: this });
        },
        get hidden() {
            return classes.has('hidden');
        },
    };
}

// `ids` maps an id to the options of fakeElement; the body starts with `bodyClasses`.
export function fakeDocument(ids, { bodyClasses = [] } = {}) {
    const elements = Object.fromEntries(Object.entries(ids).map(([id, options]) => [id, fakeElement(id, options)]));
    const body = fakeElement('body');
    body.classList.add(...bodyClasses);
    return { elements, body, document: { body, getElementById: (id) => elements[id] ?? null } };
}

// Runs in the page before any of its scripts. The page's namespace script assigns window.invoke
// and window.listen from the bridge; these accessors keep what it assigns and hand out wrappers.
function installPageHook({ answers, timeScale }) {
    const hook = {
        calls: [],
        events: [],
        // How many delayed answers have settled.
        delayedSettled: 0,
        answers: { ...answers },
        handlers: new Map(),
        listening: [],
        // Delivers a back-end event to the page's subscriptions as the bridge would.
        emit(event, payload) {
            for (const cb of hook.handlers.get(event) ?? [])
                cb({ event, id: 0, payload });
        },
    };
    window.__vtxTestHook = hook;
    if (timeScale)
        window.__VTX_TEST_TIME_SCALE__ = timeScale;

    let realInvoke = null;
    // A canned answer is {ok: value}, {err: value}, {hold: true} (never settles), {delayMs: n} (the
    // real answer, n ms late) or {untilReleased: true} (the real answer once the test calls
    // `__vtxTestHook.release(cmd)`, which also lets later calls through at once; with `ok` or `err`
    // beside it, that answer instead of the real one). A call's record gets `settled` once its
    // answer has arrived.
    const held = new Map();
    hook.release = (cmd) => {
        const waiting = held.get(cmd) ?? [];
        held.delete(cmd);
        delete hook.answers[cmd];
        for (const go of waiting)
            go();
        return waiting.length;
    };
    function invoke(cmd, args) {
        const record = { cmd, args: args === undefined ? {} : JSON.parse(JSON.stringify(args)), at: Date.now() };
        hook.calls.push(record);
        return answer(cmd, args).finally(() => {
            record.settled = true;
        });
    }
    function real(cmd, args) {
        return realInvoke ? realInvoke(cmd, args) : Promise.reject(new Error(`no bridge for ${cmd}`));
    }
    function answer(cmd, args) {
        const canned = hook.answers[cmd];
        if (canned) {
            if (canned.hold)
                return new Promise(() => {});
            if (canned.untilReleased) {
                return new Promise((resolve) => held.set(cmd, [...(held.get(cmd) ?? []), resolve]))
                    .then(() => {
                        if ('err' in canned)
                            throw canned.err;
                        return 'ok' in canned ? canned.ok : real(cmd, args);
                    });
            }
            if (canned.delayMs !== undefined) {
                return new Promise((resolve) => setTimeout(resolve, canned.delayMs))
                    .then(() => real(cmd, args))
                    .finally(() => {
                        hook.delayedSettled += 1;
                    });
            }
            return 'err' in canned ? Promise.reject(canned.err) : Promise.resolve(canned.ok);
        }
        return real(cmd, args);
    }
    Object.defineProperty(window, 'invoke', {
        configurable: true,
        get: () => invoke,
        set: (fn) => {
            realInvoke = fn;
        },
    });

    let realListen = null;
    function listen(event, cb) {
        if (!hook.handlers.has(event))
            hook.handlers.set(event, []);
        hook.handlers.get(event).push(cb);
        const recorded = (e) => {
            hook.events.push({ event: e.event, payload: e.payload });
            cb(e);
        };
        // `listening` names the subscriptions whose events can arrive (the real one has resolved).
        return (realListen ? realListen(event, recorded) : Promise.resolve(() => {})).then((unlisten) => {
            hook.listening.push(event);
            return unlisten;
        });
    }
    Object.defineProperty(window, 'listen', {
        configurable: true,
        get: () => listen,
        set: (fn) => {
            realListen = fn;
        },
    });
}

// The hook above on a page of another window, before it is opened.
export async function hookPage(page, { answers = {}, timeScale = 0 } = {}) {
    await page.addInitScript(installPageHook, { answers, timeScale });
}

// The launcher's main page with the hook above. `answers` maps commands to canned answers;
// `timeScale` shortens the real-time channel's periods; `bypassCsp` lets the page reach a fake
// central service on a port of its own, which the page's security policy cannot name.
export async function openHookedPage({ env = {}, answers = {}, timeScale = 0, bypassCsp = false, viewport } = {}) {
    const session = await openLauncherPage({ env, viewport, path: 'about:blank' });
    try {
        const { page, launcher } = session;
        if (bypassCsp) {
            const cdp = await page.context().newCDPSession(page);
            await cdp.send('Page.setBypassCSP', { enabled: true });
        }
        await page.addInitScript(installPageHook, { answers, timeScale });
        await page.goto(launcher.url, { waitUntil: 'load' });
        return {
            ...session,
            calls: (cmd) => page.evaluate((name) => window.__vtxTestHook.calls
                .filter((c) => !name || c.cmd === name), cmd ?? null),
            events: (event) => page.evaluate((name) => window.__vtxTestHook.events
                .filter((e) => !name || e.event === name), event ?? null),
            setAnswer: (cmd, answer) => page.evaluate(([name, value]) => {
                window.__vtxTestHook.answers[name] = value;
            }, [cmd, answer]),
            emit: (event, payload) => page.evaluate(([name, value]) => window.__vtxTestHook.emit(name, value),
                [event, payload]),
            // The browser host's record of the windows: sizes, flags, visibility.
            async windows() {
                const response = await fetch(new URL('/__vtx/windows', launcher.url),
                    { headers: { Authorization: `Bearer ${launcher.token}` } });
                return response.json();
            },
            async mainWindow() {
                return (await this.windows()).find((w) => w.label === 'main');
            },
        };
    } catch (error) {
        await session.close();
        throw error;
    }
}
