// The whole road with every part real: the launcher's browser host against vtx_fake_central's pack
// world (pack host, game vendor, Java runtime API with a stub Java 8, agent publisher), the
// stand-in game and a fake Discord client. Sign in, install from the home page, play: the game's
// command line, the console window, the main window hidden while the game runs, the exit, a crash,
// Parar on a hanging game, the refusals, and what Discord and the central service were told.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { ANA, openAccountPage, signIn, waitForShell } from './support/account.mjs';
import { hookPage } from './support/doubles.mjs';
import { startFakeCentral } from './support/fake-central.mjs';
import { startFakeDiscord } from './support/fake-discord.mjs';
import { instanceDir } from './support/instances.mjs';
import { artifactsDir } from './support/launcher.mjs';
import { until } from './support/wait.mjs';

const PACK = 'p1';
const NAME = 'Pack One';
const PLAY = `#packGrid .pack-play-btn[data-pack-id="${PACK}"]`;
const STOP = `#packGrid .pack-stop-btn[data-pack-id="${PACK}"]`;
const GAME_WAIT = 60000;

const hex = (text) => Buffer.from(text).toString('hex');

describe('from sign-in to a running game, with every part real', () => {
    let central;
    let discord;
    let s;
    let home;
    const page = () => s.page;
    const gameDir = () => path.join(instanceDir(home, PACK), '.minecraft');
    const reportFile = () => path.join(gameDir(), 'stand-in-report.json');

    // What the game does when it starts: stand-in.json in its folder (see the stand-in's source).
    function script({ stdout = [], exit = 0, hang = false, awaitFile, thenStdout = [] } = {}) {
        fs.rmSync(reportFile(), { force: true });
        fs.rmSync(path.join(gameDir(), 'go'), { force: true });
        fs.writeFileSync(path.join(gameDir(), 'stand-in.json'), JSON.stringify({
            stdout: stdout.map(hex), stderr: [], exit, hang,
            ...(awaitFile ? { await: awaitFile, then_stdout: thenStdout.map(hex) } : {}),
        }));
    }
    async function report() {
        await until(() => fs.existsSync(reportFile()), 'the stand-in\'s report', GAME_WAIT, 20);
        return JSON.parse(fs.readFileSync(reportFile(), 'utf8'));
    }
    const alive = (pid) => {
        try {
            process.kill(pid, 0);
            return true;
        } catch (_) {
            return false;
        }
    };
    // A command called from the page as the front end would; the refusal's text, or null.
    const refusal = (cmd, args) => page().evaluate(([c, a]) => window.invoke(c, a)
        .then(() => null, (e) => String(e?.message ?? e)), [cmd, args]);
    const modal = () => page().evaluate(() => ({
        shown: !document.getElementById('modal').classList.contains('hidden'),
        title: document.getElementById('modalTitle').textContent,
        body: document.getElementById('modalBody').textContent,
    }));
    const windowOf = async (label) => (await s.windows()).find((w) => w.label === label);
    const hero = () => page().evaluate(() => document.getElementById('heroPlayBtn').textContent.trim());
    const running = () => page().evaluate(() => state.runningPackId ?? null);
    const presence = async () => (await central.requests())
        .filter((r) => r.path === '/api/friends/presence').map((r) => JSON.parse(r.body));

    async function openConsoleWindow() {
        await until(async () => (await windowOf(`console-${PACK}`))?.visible === true, 'the console window',
            GAME_WAIT, 20);
        const context = await page().context().browser().newContext({ viewport: { width: 860, height: 540 } });
        const consolePage = await context.newPage();
        await hookPage(consolePage);
        await consolePage.goto((await windowOf(`console-${PACK}`)).url, { waitUntil: 'load' });
        return {
            page: consolePage,
            lines: () => consolePage.evaluate(() => Array.from(document.getElementById('consoleOutput').children)
                .map((row) => row.textContent)),
            close: () => context.close(),
        };
    }

    before(async () => {
        home = fs.mkdtempSync(path.join(os.tmpdir(), 'vtx-launch-road-'));
        discord = await startFakeDiscord(home);
        central = await startFakeCentral({ packWorld: true, timeoutMs: 120000 });
        await central.scenario({ pack: { catalogue: true } });
        s = await openAccountPage(central, { env: { HOME: home, XDG_RUNTIME_DIR: home } });
        fs.mkdirSync(artifactsDir, { recursive: true });
    });

    after(async () => {
        await s?.close();
        await central?.stop();
        await discord?.stop();
        fs.rmSync(home, { recursive: true, force: true });
    });

    test('sign in, then install from the home page; a launch during the install is refused', async () => {
        await signIn(page(), ANA);
        await waitForShell(page());
        await page().waitForFunction((id) => state.packs.some((p) => p.id === id), PACK, { timeout: 30000 });
        await page().evaluate((id) => {
            switchPage('home');
            selectPack(id);
        }, PACK);
        await page().locator('#heroInstallBtn').waitFor({ state: 'visible' });

        // The pack's jar drips in: the install holds the pack's permit long enough to be asked.
        await central.scenario({ pack: { files: { 'mods/modpack.jar': { drip_bytes: 8, drip_every_ms: 40 } } } });
        await page().click('#heroInstallBtn');
        await until(async () => (await s.calls('install_pack')).length === 1, 'the install call');
        // The install has reached the pack host, so it holds the permit.
        await until(async () => (await central.packRequests()).index >= 1, 'the install under way', GAME_WAIT, 20);
        assert.equal(await refusal('launch_instance', { packId: PACK }),
            'Aguarde a operação atual do modpack terminar e tente novamente.');
        await until(async () => (await s.calls('install_pack'))[0].settled, 'the end of the install', GAME_WAIT, 20);
        await central.scenario({ pack: { files: { 'mods/modpack.jar': null } } });
        assert.ok(fs.existsSync(path.join(gameDir(), 'mods', 'modpack.jar')));
        await until(async () => await hero() === 'JOGAR AGORA' && await page().isVisible('#heroPlayBtn'),
            'the play button of the installed pack', 10000);
    });

    test('play: the command line, the console window\'s backlog and live lines, main hidden until exit 0', async () => {
        // The console opens with the game and stays after the start.
        assert.equal(await refusal('save_pack_settings', {
            packId: PACK,
            settings: { override_misc: true, close_after_launch: true, override_console: true, show_console: true,
                auto_close_console: false },
        }), null);
        script({ stdout: ['linha do jogo'], awaitFile: 'go', thenStdout: ['linha ao vivo'], exit: 0 });
        await central.clearRequests();
        await page().click('#heroPlayBtn');

        const started = await report();
        const { args, jvmArgs, classPath } = started;
        const data = path.join(home, '.Vantorix');
        assert.ok(jvmArgs.includes(`-javaagent:${path.join(data, 'bin', 'authlib-injector.jar')}=${central.url}/authlib-injector`),
            jvmArgs.join(' '));
        const arg = (name) => args[args.indexOf(name) + 1];
        assert.equal(arg('--username'), ANA.username);
        assert.equal(arg('--gameDir'), gameDir());
        const parts = classPath.split(':');
        assert.deepEqual(parts.slice(-2).map((p) => path.basename(p)), ['modpack.jar', 'minecraft.jar']);
        await until(() => fs.existsSync(path.join(gameDir(), 'agent-argument.txt')), 'the agent\'s record', GAME_WAIT, 20);
        assert.equal(fs.readFileSync(path.join(gameDir(), 'agent-argument.txt'), 'utf8'), `${central.url}/authlib-injector`);

        await until(async () => (await s.mainWindow()).visible === false, 'main hidden', GAME_WAIT, 20);
        await until(async () => await running() === PACK, 'the running pack', GAME_WAIT, 20);
        const consoleWindow = await openConsoleWindow();
        await until(async () => (await consoleWindow.lines()).some((l) => l.includes('linha do jogo')), 'the backlog',
            GAME_WAIT, 20);
        const backlog = await consoleWindow.lines();
        const at = (text) => backlog.findIndex((l) => l.includes(text));
        for (const text of ['authlib-injector -> ', 'Java: ', 'JVM iniciada (PID=', 'Launch concluido com sucesso.'])
            assert.ok(at(text) >= 0, `"${text}" in ${JSON.stringify(backlog)}`);
        assert.ok(at('JVM iniciada (PID=') < at('Launch concluido com sucesso.'));
        assert.equal(at('linha ao vivo'), -1);
        // The page subscribes to new lines only after its backlog has come: a line written before
        // the subscription is open would be in the backlog but not on the page.
        await until(() => consoleWindow.page.evaluate(() => window.__vtxTestHook.listening.includes('console_line')),
            'the console window\'s subscription', GAME_WAIT, 20);
        fs.writeFileSync(path.join(gameDir(), 'go'), '');
        await until(async () => (await consoleWindow.lines()).some((l) => l.includes('linha ao vivo')), 'the live line',
            GAME_WAIT, 20);
        await consoleWindow.page.screenshot({ path: path.join(artifactsDir, 'launch-road-console.png') });
        await consoleWindow.close();

        await until(async () => (await s.mainWindow()).visible === true, 'main shown again', GAME_WAIT, 20);
        await until(async () => await running() === null && await hero() === 'JOGAR AGORA', 'JOGAR AGORA again',
            GAME_WAIT, 20);
        await until(async () => discord.states().includes('No launcher')
            && discord.states().indexOf(`Jogando ${NAME}`) >= 0
            && discord.states().lastIndexOf('No launcher') > discord.states().indexOf(`Jogando ${NAME}`),
        'Discord told of the game, then of its end', GAME_WAIT, 20);
        await until(async () => (await presence()).some((b) => b.clear_activity === true), 'the cleared presence',
            GAME_WAIT, 20);
        const told = await presence();
        const playing = told.findIndex((b) => b.activity?.modpack_id === PACK);
        assert.ok(playing >= 0, JSON.stringify(told));
        assert.equal(told[playing].activity.modpack_name, NAME);
        assert.ok(told.findLastIndex((b) => b.clear_activity === true) > playing, JSON.stringify(told));
        await page().evaluate(() => switchPage('marketplace'));
    });

    test('while a game runs: a second launch and another pack\'s play are refused; Parar ends it', async () => {
        assert.equal(await refusal('save_pack_settings', { packId: PACK, settings: {} }), null);
        script({ stdout: ['esperando'], hang: true });
        await page().waitForSelector(PLAY);
        await page().click(PLAY);
        const { pid } = await report();
        await until(async () => await running() === PACK, 'the running card', GAME_WAIT, 20);
        await page().waitForSelector(STOP, { state: 'visible' });
        await page().locator(`#packGrid .pack-card[data-pack-id="${PACK}"]`)
            .screenshot({ path: path.join(artifactsDir, 'launch-road-running-card.png') });

        assert.equal(await refusal('launch_instance', { packId: PACK }), 'Este modpack já está em execução.');
        await page().evaluate(() => launchPack('gravemire'));
        assert.deepEqual(await modal(),
            { shown: true, title: 'Modpack em execução', body: 'Encerre o modpack atual antes de iniciar outro.' });
        await page().click('#modalOk');

        // Every text the stop button shows, as it changes.
        await page().evaluate((sel) => {
            window.__stopTexts = [];
            const btn = document.querySelector(sel);
            new MutationObserver(() => window.__stopTexts.push(btn.textContent.trim()))
                .observe(btn, { childList: true, characterData: true, subtree: true });
        }, STOP);
        await page().click(STOP);
        await until(() => !alive(pid), 'the hanging game ended', GAME_WAIT, 20);
        await until(async () => await running() === null, 'the pack stopped', GAME_WAIT, 20);
        assert.equal((await page().evaluate(() => window.__stopTexts))[0], 'Encerrando...');
        await page().waitForFunction((sel) => document.querySelector(sel)?.textContent.trim() === 'Jogar', PLAY);
    });

    test('exit 3 opens the console with the CRASH line; revision B syncs on the overlay first', async () => {
        // The new file drips in for a few seconds: the page shows outside progress only once the
        // tail of its own last action is over.
        await central.scenario({ pack: { revision: 'B', files: { 'config/b.cfg': { drip_bytes: 1, drip_every_ms: 800 } } } });
        script({ stdout: ['antes da falha'], exit: 3 });
        // Called outside the page's own buttons, the launch's progress goes to the overlay.
        const launched = page().evaluate((id) => window.invoke('launch_instance', { packId: id })
            .then((v) => v, (e) => `erro: ${e?.message ?? e}`), PACK);
        await page().waitForFunction(() => !document.getElementById('progressOverlay').classList.contains('hidden'),
            null, { timeout: GAME_WAIT });
        await page().screenshot({ path: path.join(artifactsDir, 'launch-road-overlay.png') });
        assert.equal(await launched, true);
        assert.equal(fs.readFileSync(path.join(gameDir(), 'config', 'b.cfg'), 'utf8'), 'b=2\n');
        await central.scenario({ pack: { files: { 'config/b.cfg': null } } });

        const consoleWindow = await openConsoleWindow();
        await until(async () => (await consoleWindow.lines())
            .some((l) => l.includes('CRASH: o jogo encerrou com código de saída 3.')), 'the CRASH line', GAME_WAIT, 20);
        assert.ok((await consoleWindow.lines()).some((l) => l.includes('antes da falha')));
        await consoleWindow.close();
        await until(async () => await running() === null, 'the crashed pack stopped', GAME_WAIT, 20);
    });

    test('signed out, play is refused', async () => {
        assert.equal(await refusal('auth_logout', {}), null);
        assert.equal(await refusal('launch_instance', { packId: PACK, skipSync: true }), 'Faca login antes de jogar.');
    });
});
