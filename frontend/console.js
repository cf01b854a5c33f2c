/*
 * The console window of one pack: the launcher's lines about the pack's launch and the game's
 * output, first the backlog the back end keeps, then every new line as it arrives. The pack comes
 * from the page address (`?packId=`). Lines are shown as text, never as markup.
 */
(function () {
    'use strict';

    const MAX_LINES = 5000;
    const call = window.bridgeInvoke;
    const byId = (id) => document.getElementById(id);
    const output = byId('consoleOutput');
    const titleText = byId('consoleTitle');
    const autoScroll = byId('consoleAutoScroll');
    let shownLines = 0;
    let scrollPending = false;

    // The look of a line: by the log markers it carries, else by its stream.
    function lineKind(line, stream) {
        if (line.includes('[ERROR]') || line.includes('[FATAL]') || line.includes('Exception') || line.includes('Error'))
            return 'error-log';
        if (line.includes('[WARN]'))
            return 'warn-log';
        if (line.includes('[INFO]'))
            return 'info-log';
        return stream === undefined || stream === null || stream === '' ? 'stdout' : String(stream);
    }

    function showLine(stream, line) {
        if (line === undefined || line === null || line === '')
            return;
        const text = String(line);
        const row = document.createElement('div');
        row.className = lineKind(text, stream);
        row.textContent = text;
        output.appendChild(row);
        shownLines += 1;
        if (shownLines > MAX_LINES) {
            output.firstElementChild.remove();
            shownLines -= 1;
        }
        if (autoScroll.checked)
            scrollToEnd();
    }

    // One scroll per frame however many lines arrive in it: a burst of output lays the page out once.
    function scrollToEnd() {
        if (scrollPending)
            return;
        scrollPending = true;
        requestAnimationFrame(() => {
            scrollPending = false;
            if (autoScroll.checked)
                output.scrollTop = output.scrollHeight;
        });
    }

    function clearLines() {
        output.replaceChildren();
        shownLines = 0;
    }

    function setTitle(text) {
        document.title = text;
        titleText.textContent = text;
    }

    function windowButton(id, command) {
        byId(id).addEventListener('click', () => {
            call(command).catch((error) => console.error(`${command} failed:`, error));
        });
    }

    function bindHeader() {
        byId('consoleClear').addEventListener('click', clearLines);
        windowButton('consoleMinimize', 'minimize_window');
        windowButton('consoleMaximize', 'maximize_window');
        // Closing only hides the window: it keeps its lines and its subscription until it is shown again.
        windowButton('consoleClose', 'hide_window');
    }

    // The window listens before it asks for the backlog, so no line falls between the two. Events
    // that come before the backlog wait for it; then those numbered up to its `lastSeq` are dropped,
    // since the backlog shows them already.
    async function start() {
        bindHeader();
        const packId = new URLSearchParams(location.search).get('packId');
        if (!packId) {
            showLine('launcher', 'packId ausente na URL.');
            return;
        }
        let shownUpTo = null;
        const early = [];
        const showEvent = (payload) => {
            if (typeof payload.seq === 'number' && payload.seq <= shownUpTo)
                return;
            showLine(payload.stream, payload.line);
        };
        const onLine = (event) => {
            const payload = event && event.payload && typeof event.payload === 'object' ? event.payload : {};
            if (payload.packId && payload.packId !== packId)
                return;
            if (shownUpTo === null)
                early.push(payload);
            else
                showEvent(payload);
        };
        try {
            await window.listen('console_line', onLine);
        } catch (error) {
            console.error('listen console_line failed:', error);
        }
        let upTo = 0;
        try {
            const backlog = await call('console_window_ready', { packId });
            const name = backlog && backlog.packName ? String(backlog.packName) : packId;
            setTitle(`Console — ${name}`);
            for (const entry of Array.isArray(backlog && backlog.lines) ? backlog.lines : [])
                showLine(entry && entry.stream, entry && entry.line);
            if (backlog && typeof backlog.lastSeq === 'number')
                upTo = backlog.lastSeq;
        } catch (error) {
            showLine('launcher', window.VTX.errorText(error));
        }
        shownUpTo = upTo;
        for (const payload of early.splice(0))
            showEvent(payload);
    }

    start();
})();
