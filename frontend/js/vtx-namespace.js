/*
 * The page scripts' namespace and their one road to the back end.
 *
 * `VTX` is a flat table of everything the scripts export, plus one bucket per module name used in
 * an export. Each feature script runs in its own function scope and publishes its operations once,
 * with `VTX.exportModule(name, operations)`; another feature reaches them through
 * `VTX.module(name)`, whose handle answers undefined for an operation of a feature that is not on
 * the page (or not yet loaded), so no caller probes for it. The core script (core.js) is always
 * loaded and is called directly.
 *
 * `invoke` and `listen` are the shell's command call and event subscription; every page script goes
 * through `bridgeInvoke`, and turns a rejection into text with `VTX.errorText`. Outside the launcher
 * (a plain browser opening the page for a layout check) inert substitutes take their place:
 * commands reject, events never arrive.
 *
 * Everything is published as a window property rather than a top-level declaration, so that a
 * later script that declares a name of its own never fails to load over a clash.
 */
(function () {
    'use strict';

    // Sets an own entry even for names such as "__proto__", which a plain assignment would take
    // as the prototype.
    function setEntry(target, name, value) {
        Object.defineProperty(target, name, { value, writable: true, enumerable: true, configurable: true });
    }

    function isObject(value) {
        return value !== null && (typeof value === 'object' || typeof value === 'function');
    }

    // An existing namespace (a script that ran earlier) is kept and extended, never replaced.
    const ns = isObject(window.VTX) ? window.VTX : {};
    window.VTX = ns;

    ns.export = function exportValue(name, value, options) {
        const opts = isObject(options) ? options : {};
        const legacy = opts.legacy === undefined ? true : Boolean(opts.legacy);
        const key = String(name);
        if (opts.module !== undefined && opts.module !== null && opts.module !== '') {
            const moduleName = String(opts.module);
            let bucket = ns[moduleName];
            if (!isObject(bucket)) {
                bucket = {};
                setEntry(ns, moduleName, bucket);
            }
            setEntry(bucket, key, value);
        }
        setEntry(ns, key, value);
        // An export never replaces what a script already put on window under that name.
        if (legacy && window[key] === undefined)
            window[key] = value;
    };

    ns.exportMany = function exportMany(entries, options) {
        if (!isObject(entries))
            return;
        for (const [name, value] of Object.entries(entries))
            ns.export(name, value, options);
    };

    // A feature's public operations, in its bucket and on the namespace. The names in `onWindow`
    // (all of them unless told) are page globals as well, for the markup's inline handlers and the
    // callers that name them bare; there a later module's operation replaces an earlier one's.
    ns.exportModule = function exportModule(moduleName, entries, options) {
        if (!isObject(entries))
            return;
        const opts = isObject(options) ? options : {};
        if (!isObject(ns[moduleName]))
            setEntry(ns, String(moduleName), {});
        ns.exportMany(entries, { module: moduleName, legacy: false });
        const onWindow = Array.isArray(opts.onWindow) ? opts.onWindow : Object.keys(entries);
        for (const name of onWindow)
            window[name] = entries[name];
    };

    const handles = new Map();

    // The handle through which one feature calls another: `VTX.module('packs').refreshInstances()`
    // runs the operation when the module has published it and answers undefined otherwise;
    // `has(name)` tells whether it is there. The bucket is looked up at each call, so a handle taken
    // before its module loads works once it has. With `onFailure(name, error)`, a throw or a
    // rejection of the operation goes there instead of to the caller.
    ns.module = function moduleHandle(moduleName, options) {
        const onFailure = isObject(options) && typeof options.onFailure === 'function' ? options.onFailure : null;
        const key = String(moduleName);
        if (!onFailure && handles.has(key))
            return handles.get(key);
        const operation = (name) => {
            const bucket = ns[key];
            const fn = isObject(bucket) ? bucket[name] : undefined;
            return typeof fn === 'function' ? fn : null;
        };
        const run = (name, args) => {
            const fn = operation(name);
            if (!fn)
                return undefined;
            if (!onFailure)
                return fn(...args);
            try {
                const result = fn(...args);
                if (result && typeof result.then === 'function')
                    return result.then(null, (error) => {
                        onFailure(name, error);
                    });
                return result;
            } catch (error) {
                onFailure(name, error);
                return undefined;
            }
        };
        const handle = new Proxy(Object.create(null), {
            get(_, name) {
                if (typeof name !== 'string' || name === 'then')
                    return undefined;
                if (name === 'has')
                    return (op) => operation(op) !== null;
                return (...args) => run(name, args);
            },
        });
        if (!onFailure)
            handles.set(key, handle);
        return handle;
    };

    // The handles of any modules, by module name, with the same options:
    // `const { packs, shell } = VTX.modules({ onFailure: VTX.logFailure });`
    ns.modules = function moduleHandles(options) {
        return new Proxy(Object.create(null), {
            get: (_, name) => (typeof name === 'string' && name !== 'then' ? ns.module(name, options) : undefined),
        });
    };

    // ---- bundles loaded after the page ----
    //
    // The sign-in screen loads only what it shows; the signed-in features come later, by bundle
    // name: `VTX.loadBundle('store')` adds the bundle's scripts to the page once and answers a
    // promise settled when they have run (a rejection names the file that failed; a later call
    // tries again). Until then the module handles of its features answer undefined, as for a
    // feature that is not on the page. A name is the bundle "js/{name}.entry.js" unless the table
    // below gives its files: a single script, or a component it needs before it (a `module` entry
    // is a module script, which nothing waits for).
    const BUNDLE_FILES = {
        skins: ['vendor/skinview3d.bundle.js', 'js/skins.entry.js'],
        chat: ['js/chat.entry.js', { module: 'vendor/emoji-init.js' }],
        'battle-pass-themes': ['js/battle-pass-themes.js'],
        'battle-pass': ['js/battle-pass.js'],
        'two-factor': ['vendor/qrcode-generator.js'],
    };

    // What the signed-in shell uses, in the order the page used to load it.
    const SIGNED_IN_BUNDLES = ['rewards', 'cosmetics', 'friends', 'gifts', 'chat', 'skins', 'store',
        'battle-pass-themes', 'battle-pass', 'two-factor'];

    // Settles when `element`, added under `parent`, has loaded; one that fails is taken out again.
    function attach(element, parent, file) {
        return new Promise((resolve, reject) => {
            element.addEventListener('load', () => resolve(), { once: true });
            element.addEventListener('error', () => {
                element.remove();
                reject(new Error(`Falha ao carregar ${file}`));
            }, { once: true });
            parent.appendChild(element);
        });
    }

    // One load per key, shared by every caller; after a failure the next call tries again.
    function once(loads, key, start) {
        if (!loads.has(key)) {
            const loaded = start();
            loaded.catch(() => loads.delete(key));
            loads.set(key, loaded);
        }
        return loads.get(key);
    }

    function addScript(src, isModule) {
        const script = document.createElement('script');
        if (isModule)
            script.type = 'module';
        else
            script.async = false; // scripts added together still run in the order added
        script.src = src;
        script.dataset.vtxBundle = '';
        return attach(script, document.body, src);
    }

    const bundleLoads = new Map();
    ns.loadBundle = function loadBundle(name) {
        const key = String(name);
        return once(bundleLoads, key, () => {
            const files = Object.prototype.hasOwnProperty.call(BUNDLE_FILES, key)
                ? BUNDLE_FILES[key]
                : [`js/${key}.entry.js`];
            const waits = [];
            for (const file of files) {
                if (isObject(file))
                    addScript(file.module, true).catch((error) => console.error(error));
                else
                    waits.push(addScript(file, false));
            }
            return Promise.all(waits).then(() => undefined);
        });
    };

    // A style sheet added to the head once, settled when its rules apply: the feature views' sheet,
    // which the sign-in screen does not wait for.
    const sheetLoads = new Map();
    ns.loadStyleSheet = function loadStyleSheet(href) {
        const key = String(href);
        return once(sheetLoads, key, () => {
            const link = document.createElement('link');
            link.rel = 'stylesheet';
            link.href = key;
            return attach(link, document.head, key);
        });
    };
    ns.loadFeatureStyles = function loadFeatureStyles() {
        return ns.loadStyleSheet('features.css');
    };

    ns.loadBundles = function loadBundles(names) {
        return Promise.all(Array.from(names, (name) => ns.loadBundle(name))).then(() => undefined);
    };

    // Every signed-in feature; a bundle that fails is logged and the others still load.
    ns.loadSignedInBundles = function loadSignedInBundles() {
        const styles = ns.loadFeatureStyles().catch((error) => console.error('features.css:', error));
        return Promise.all([styles, ...SIGNED_IN_BUNDLES.map((name) => ns.loadBundle(name).catch((error) => {
            console.error(`bundle ${name}:`, error);
        }))]).then(() => undefined);
    };

    // The usual `onFailure` of a caller that goes on without the other feature's answer.
    ns.logFailure = function logFailure(name, error) {
        console.error(`${name} failed:`, error);
    };

    // The text of a rejection: the message of an error object, or the value itself as text.
    ns.errorText = function errorText(error) {
        if (error === null || error === undefined)
            return '';
        if (typeof error === 'object' && error.message !== undefined && error.message !== null)
            return String(error.message);
        return String(error);
    };

    // Makes `nodes` the children of `parent`, in that order, touching as little as it can: children
    // not among them are taken out, then only the nodes out of place move (a list redrawn with
    // mostly the same rows keeps them where they are).
    ns.placeChildren = function placeChildren(parent, nodes) {
        const wanted = new Set(nodes);
        for (const node of Array.from(parent.childNodes)) {
            if (!wanted.has(node))
                node.remove();
        }
        let cursor = parent.firstChild;
        for (const node of nodes) {
            if (cursor === node)
                cursor = cursor.nextSibling;
            else
                parent.insertBefore(node, cursor);
        }
    };

    // The shell's global script object: `invoke(cmd, args) -> Promise` and
    // `listen(event, cb) -> Promise<unlisten>`, whose callback receives {event, id, payload}.
    const bridge = isObject(window.__VTX_BRIDGE__) ? window.__VTX_BRIDGE__ : null;

    window.invoke = bridge && typeof bridge.invoke === 'function'
        ? bridge.invoke.bind(bridge)
        : function invokeOutsideShell(command) {
            return Promise.reject(new Error(`O comando ${command} não está disponível fora do aplicativo Vantorix.`));
        };

    window.listen = bridge && typeof bridge.listen === 'function'
        ? bridge.listen.bind(bridge)
        : function listenOutsideShell() {
            return Promise.resolve(function unlisten() {});
        };

    // The command path of every page script: answers and errors come back exactly as the back end
    // sent them, with no time-out and no retry. Always a promise: a bridge that throws rejects it.
    window.bridgeInvoke = function bridgeInvoke(command, args) {
        try {
            return Promise.resolve(window.invoke(command, args ?? {}));
        } catch (error) {
            return Promise.reject(error);
        }
    };

    // The window's size and flags for one state of the page (`resize_window`'s arguments). The
    // same state asked for again is not sent again: each resize repaints the whole window.
    let lastWindowSize = null;
    ns.resizeWindow = function resizeWindow(size) {
        const key = JSON.stringify(size ?? {});
        if (key === lastWindowSize)
            return Promise.resolve(null);
        lastWindowSize = key;
        return window.bridgeInvoke('resize_window', size).catch((error) => {
            lastWindowSize = null;
            throw error;
        });
    };
})();
