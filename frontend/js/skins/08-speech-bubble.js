/*
 * Home page: short lines that pop up in a bubble over the player's figure in the hero, one every
 * 30 to 60 s while the home page shows and the figure has loaded.
 */
(function (S) {
    'use strict';

    const LINES = Object.freeze([
        'Gravemire Ascent te espera!',
        'Tem dungeon nova no Gravemire pra explorar.',
        'Resgata o pacote dos 7 dias antes de ir minerar!',
        'O modpack Gravemire tá online — bora!',
        'Seu clã já dominou a ilha do Gravemire?',
        'Instala o modpack e vem pro Ascent!',
        'Tem boss lendário spawnando no Gravemire...',
        'Aliança formada? Hora de invadir o Gravemire!',
        'O mercado VTX tem itens pra sua run no Gravemire.',
        'Missões diárias dão XP pra upar no launcher!',
        'Seu nível sobe jogando e resgatando recompensas.',
        'O Gravemire Ascent é o coração da rede VTX.',
        'Cuidado com os wyverns nos picos do Gravemire!',
        'Já forjou sua lâmina de obsidiana rúnica?',
        'Mithril brilha nas cavernas mais fundas do Gravemire.',
        'Os golems de cristal guardam o templo afundado.',
        'Dizem que o Dragão Cinzento voltou ao Gravemire...',
        'Um arco de osso de wyvern acerta de longe!',
        'Achou adamantita? Guarda pro machado lendário.',
        'Os esqueletos sombrios só saem na lua cheia.',
    ]);
    const SHOW_MS = 5000;
    const MIN_WAIT_MS = 30000;
    const MAX_WAIT_MS = 60000;

    let running = false;
    let showTimer = null;
    let nextTimer = null;
    let lastLine = null;
    let watcher = null;

    const period = vtxPeriod;

    function bubble() {
        return S.el('heroNpcBubble');
    }

    function onHomePage() {
        const page = document.body.getAttribute('data-page');
        if (page)
            return page === 'home';
        return Boolean(S.el('page-home')?.classList.contains('active'));
    }

    function mayShow() {
        return onHomePage() && Boolean(S.el('heroSkinFigure')?.classList.contains('is-visible'));
    }

    function resetBubble() {
        const node = bubble();
        if (!node)
            return;
        node.classList.remove('is-visible', 'is-entering', 'is-exiting');
        node.setAttribute('aria-hidden', 'true');
    }

    function clearTimers() {
        clearTimeout(showTimer);
        clearTimeout(nextTimer);
        showTimer = null;
        nextTimer = null;
    }

    function pickLine() {
        let line;
        do
            line = LINES[Math.floor(Math.random() * LINES.length)];
        while (line === lastLine);
        lastLine = line;
        return line;
    }

    function scheduleNext() {
        clearTimeout(nextTimer);
        const wait = MIN_WAIT_MS + Math.floor(Math.random() * (MAX_WAIT_MS - MIN_WAIT_MS + 1));
        nextTimer = setTimeout(() => {
            nextTimer = null;
            if (running && !document.hidden && window.vtxIsMinimized !== true && mayShow())
                showLine();
            else if (running && onHomePage())
                scheduleNext();
        }, period(wait));
    }

    function hideBubble() {
        const node = bubble();
        if (!node)
            return;
        if (!node.classList.contains('is-visible')) {
            resetBubble();
            return;
        }
        node.classList.remove('is-entering');
        node.classList.add('is-exiting');
        const done = (event) => {
            if (event.animationName !== 'heroNpcBubbleExit')
                return;
            node.removeEventListener('animationend', done);
            resetBubble();
            if (running && onHomePage())
                scheduleNext();
        };
        node.addEventListener('animationend', done);
    }

    function showLine() {
        const node = bubble();
        const text = S.el('heroNpcBubbleText');
        if (!node || !text)
            return;
        text.textContent = pickLine();
        node.classList.remove('is-exiting');
        node.classList.add('is-visible', 'is-entering');
        node.setAttribute('aria-hidden', 'false');
        const entered = (event) => {
            if (event.animationName !== 'heroNpcBubbleEnter')
                return;
            node.removeEventListener('animationend', entered);
            node.classList.remove('is-entering');
        };
        node.addEventListener('animationend', entered);
        clearTimeout(showTimer);
        showTimer = setTimeout(() => {
            showTimer = null;
            hideBubble();
        }, period(SHOW_MS));
    }

    function stopHeroNpcMessageCycle() {
        running = false;
        clearTimers();
        resetBubble();
    }

    function startHeroNpcMessageCycle() {
        stopHeroNpcMessageCycle();
        if (!mayShow())
            return;
        running = true;
        showLine();
    }

    function initHeroNpcBubble() {
        const figure = S.el('heroSkinFigure');
        if (figure && !watcher) {
            watcher = new MutationObserver(() => {
                if (!mayShow()) {
                    resetBubble();
                    return;
                }
                if (!running && onHomePage())
                    startHeroNpcMessageCycle();
            });
            watcher.observe(figure, { attributes: true, attributeFilter: ['class'] });
        }
        if (onHomePage())
            startHeroNpcMessageCycle();
    }

    window.addEventListener('vtx:pagechange', (event) => {
        if (event.detail && event.detail.page === 'home')
            startHeroNpcMessageCycle();
        else
            stopHeroNpcMessageCycle();
    });
    document.addEventListener('visibilitychange', () => {
        if (!document.hidden && onHomePage())
            startHeroNpcMessageCycle();
        else
            stopHeroNpcMessageCycle();
    });

    function initLater() {
        setTimeout(initHeroNpcBubble, 300);
    }
    if (document.readyState === 'loading')
        document.addEventListener('DOMContentLoaded', initLater, { once: true });
    else
        initLater();

    window.VTX.exportModule('skins', {
        startHeroNpcMessageCycle,
        stopHeroNpcMessageCycle,
        initHeroNpcBubble,
        startProfileNpcMessageCycle: startHeroNpcMessageCycle,
        stopProfileNpcMessageCycle: stopHeroNpcMessageCycle,
        initProfileNpcBubble: initHeroNpcBubble,
    });
})(vtxSkins);
