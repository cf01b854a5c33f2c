// Starts one of the code editor's workers from the application's own files. The component would
// wrap each worker in a blob: script, which the pages' security policy does not run; this file is
// the same wrapper served with the pages. It loads only the component's own scripts.
const target = new URL(new URL(self.location.href).searchParams.get('src') || '', self.location.href);
if (target.origin === self.location.origin && target.pathname.startsWith('/monaco/vs/')) {
    importScripts(target.href);
    self.postMessage({ type: 'vscode-worker-ready' });
}
