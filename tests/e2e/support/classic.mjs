// Runs some of the pages' classic scripts in a fresh script context of Node, for the tests of
// their pure functions. The scripts share the context's global scope as they share the page's:
// top-level declarations of an earlier script are seen by the later ones. `globals` are set on the
// global object first (stand-ins for window members a script reads at load time).
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

import { repoRoot } from './launcher.mjs';

export function loadClassicScripts(files, globals = {}) {
    const context = vm.createContext({ console, setTimeout, clearTimeout, setInterval, clearInterval, URL });
    context.window = context;
    context.globalThis = context;
    Object.assign(context, globals);
    for (const file of files) {
        const source = fs.readFileSync(path.join(repoRoot, 'frontend', file), 'utf8');
        vm.runInContext(source, context, { filename: file });
    }
    // Top-level let/const/class bindings are not properties of the global object; this reads one.
    context.binding = (name) => vm.runInContext(name, context);
    return context;
}
