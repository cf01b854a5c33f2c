/*
 * The page scripts' namespace and their one road to the back end.
 *
 * `VTX` is a flat table of everything the scripts export, plus one bucket per module name used in
 * an export. `invoke` and `listen` are the shell's command call and event subscription; every page
 * script goes through `bridgeInvoke`. Outside the launcher (a plain browser opening the page for a
 * layout check) inert substitutes take their place: commands reject, events never arrive.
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
    // sent them, with no time-out and no retry.
    window.bridgeInvoke = function bridgeInvoke(command, args = {}) {
        return window.invoke(command, args);
    };
})();
