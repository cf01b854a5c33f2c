// Starts the real launcher in its browser-host mode with a home folder of its own, for the page
// tests. The host prints one JSON line {"url", "token"} once it listens.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const artifactsDir = path.join(repoRoot, 'tests', 'artifacts');

export function programPath() {
    return process.env.VTX_PROGRAM ?? path.join(repoRoot, 'build', 'vantorix');
}

// The browser host with a small command table of its own (tests/tools/browser_host_fixture_main.cpp),
// built beside the launcher, for the tests of the bridge itself.
export function hostFixturePath() {
    return process.env.VTX_HOST_FIXTURE ?? path.join(path.dirname(programPath()), 'tests', 'vtx_browser_host_fixture');
}

// `program` and `args` start another program that announces itself the same way (the fixture).
export async function startLauncher({ env = {}, timeoutMs = 30000, program = programPath(), args = ['--browser-host'] } = {}) {
    if (!fs.existsSync(program))
        throw new Error(`no launcher at ${program} (build it, or set VTX_PROGRAM)`);
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vtx-e2e-home-'));
    // The data folder goes into the temporary home: no APPDATA, whatever the caller's is.
    const environment = { ...process.env, HOME: home, XDG_RUNTIME_DIR: home, ...env };
    delete environment.APPDATA;
    const child = spawn(program, args, {
        env: environment,
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => {
        stderr += chunk;
    });
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

    const announced = new Promise((resolve, reject) => {
        const lines = readline.createInterface({ input: child.stdout });
        lines.once('line', (line) => {
            try {
                resolve(JSON.parse(line));
            } catch (error) {
                reject(new Error(`the browser host printed an unreadable line: ${line}`));
            }
        });
    });
    let timer;
    const outcome = await Promise.race([
        announced,
        exited.then(({ code, signal }) => {
            throw new Error(`the launcher ended (${code ?? signal}) before listening:\n${stderr}`);
        }),
        new Promise((_, reject) => {
            timer = setTimeout(() => reject(new Error('the launcher did not start listening in time')), timeoutMs);
        }),
    ]).finally(() => clearTimeout(timer));

    return {
        url: outcome.url,
        token: outcome.token,
        home: environment.HOME,
        logFile: path.join(environment.HOME, '.Vantorix', 'logs', 'vantorix.log'),
        stderr: () => stderr,
        // Resolves with {code, signal} once the program has ended by itself; rejects after
        // `timeoutMs` while it still runs.
        waitForExit({ timeoutMs: limit = 30000 } = {}) {
            let timer;
            return Promise.race([
                exited,
                new Promise((_, reject) => {
                    timer = setTimeout(() => reject(new Error(`the launcher still runs after ${limit} ms`)), limit);
                }),
            ]).finally(() => clearTimeout(timer));
        },
        async stop() {
            if (child.exitCode === null && child.signalCode === null) {
                child.kill('SIGTERM');
                const killer = setTimeout(() => child.kill('SIGKILL'), 10000);
                await exited;
                clearTimeout(killer);
            }
            fs.rmSync(home, { recursive: true, force: true });
        },
    };
}
