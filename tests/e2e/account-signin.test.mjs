// The sign-in screen against the launcher's browser host and the fake central service: the
// form's checks, the service's refusals and their rewrites, two-factor sign-in, registration,
// recovery, the signed-in shell, sign-out and the session restored by a new launcher process.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
    ANA, fill, openAccountPage, releaseStartupSignIn, screenshot, showStartupSignInForm, signIn, text, waitForShell,
    waitForSignInScreen,
} from './support/account.mjs';
import { startFakeCentral } from './support/fake-central.mjs';
import { until } from './support/wait.mjs';

let central;

before(async () => {
    central = await startFakeCentral();
});

after(async () => {
    await central?.stop();
});

async function loginError(page, expected) {
    await page.waitForFunction((want) => document.getElementById('loginError').textContent === want, expected,
        { timeout: 10000 });
}

describe('sign-in, two-factor, registration and recovery', () => {
    let session;
    before(async () => {
        await central.reset();
        await central.scenario({
            badges: [{ id: 'founder', name: 'Fundador', description: 'Desde o início' },
                { id: 'vip', name: 'VIP' }, { id: 'staff', name: 'Equipe' }],
            accounts: [
                { email: ANA.email, password: ANA.password, username: 'Ana',
                    player: { cash: 1234, badges: ['founder', 'vip', 'staff'], google_id: 'g-1' } },
                // Passwords go as typed: this one only works with its blanks.
                { email: 'bia@vantorix.test', password: ' bia com espaço ', username: 'Bia', totp_code: '654321' },
            ],
        });
        session = await openAccountPage(central);
    });
    after(async () => {
        await session?.close();
    });

    test('the form checks its fields and rewrites the service refusals', async () => {
        const { page } = session;
        await waitForSignInScreen(page);
        await screenshot(page, 'account-sign-in.png');

        await page.fill('#loginEmail', ANA.email);
        await page.fill('#loginPassword', '   ');
        await page.click('#btnLoginSubmit');
        await loginError(page, 'Preencha os dados para continuar.');
        assert.equal((await session.calls('auth_login')).length, 0);

        await page.fill('#loginPassword', 'errada');
        await page.click('#btnLoginSubmit');
        await loginError(page, 'E-mail ou senha inválidos.');

        await central.scenario({ faults: { '/api/auth/login': { status: 422,
            body: { detail: [{ type: 'missing', loc: ['body', 'email'], msg: 'Field required' }] } } } });
        await page.click('#btnLoginSubmit');
        await loginError(page, 'Dados inválidos. Verifique os campos e tente novamente.');
        await central.scenario({ faults: { '/api/auth/login': null } });
        assert.equal(await page.locator('#btnLoginSubmit').isDisabled(), false);
        assert.equal(await text(page, '#btnLoginSubmit'), 'Entrar');
    });

    test('two-factor sign-in with a password sent as typed', async () => {
        const { page } = session;
        await page.fill('#loginEmail', '  bia@vantorix.test ');
        await page.fill('#loginPassword', ' bia com espaço ');
        await page.click('#btnLoginSubmit');
        await page.locator('#modal2FALogin').waitFor({ state: 'visible' });
        assert.equal(await text(page, '#loginError'), '');
        const first = (await session.calls('auth_login')).at(-1).args;
        assert.deepEqual([first.email, first.password, first.totpCode], ['bia@vantorix.test', ' bia com espaço ', null]);

        await fill(page, '#modal2FALoginCode', '12345');
        await page.click('#modal2FALoginConfirm');
        assert.equal(await text(page, '#modal2FALoginError'), 'Digite o código 2FA de 6 dígitos.');

        await fill(page, '#modal2FALoginCode', '000000');
        await page.click('#modal2FALoginConfirm');
        await page.waitForFunction(() => document.getElementById('modal2FALoginError').textContent === '2FA_REQUIRED');
        assert.equal(await page.inputValue('#modal2FALoginCode'), '');

        await fill(page, '#modal2FALoginCode', '654321');
        await page.click('#modal2FALoginConfirm');
        await waitForShell(page);
        assert.equal(await page.locator('#modal2FALogin').isVisible(), false);
        await page.waitForFunction(() => document.getElementById('homeProfileNick').textContent === 'Bia');
        await page.evaluate(() => document.getElementById('btnWalletLogout').click());
        await waitForSignInScreen(page);
    });

    test('the signed-in shell shows the player at 1280 × 800 and sign-out returns to the sign-in screen', async () => {
        const { page } = session;
        const features = () => page.evaluate(() => ({
            skinViewer: typeof window.skinview3d,
            skins: window.VTX.module('skins').has('refreshMainSkinViewer'),
        }));
        await page.check('#loginRemember');
        await signIn(page);
        await waitForShell(page);
        // The shell comes with the signed-in features in place.
        assert.deepEqual(await features(), { skinViewer: 'object', skins: true });
        await page.waitForFunction(() => document.getElementById('homeProfileNick').textContent === 'Ana');
        const main = await session.mainWindow();
        assert.deepEqual([main.width, main.height, main.resizable, main.maximizable], [1280, 800, true, true]);
        assert.equal(await text(page, '#walletName'), 'Ana');
        // The record carries the amount; the wallet shows it grouped.
        assert.equal(await page.evaluate(() => window.vtxCurrentPlayer.cash), 1234);
        assert.equal(await text(page, '#walletCashAmount'), '1.234');
        assert.equal(await page.getAttribute('#walletCash', 'aria-label'), 'Saldo em Cash: 1.234');
        assert.equal(await page.locator('#homeProfileBadges [data-badge-id="founder"]').count(), 1);
        // The badges stand in one row beside the nick, no taller than it (home card and profile).
        const badgeRow = (nick, badges) => page.evaluate(([nickId, badgesId]) => {
            const chips = Array.from(document.querySelectorAll(`#${badgesId} .player-badge`),
                (chip) => chip.getBoundingClientRect());
            return { count: chips.length, rows: new Set(chips.map((box) => Math.round(box.top))).size,
                fitsNick: document.getElementById(badgesId).getBoundingClientRect().height <=
                    document.getElementById(nickId).getBoundingClientRect().height };
        }, [nick, badges]);
        assert.deepEqual(await badgeRow('homeProfileNick', 'homeProfileBadges'), { count: 3, rows: 1, fitsNick: true });
        await screenshot(page, 'account-nick-three-badges.png');
        await page.evaluate(() => window.switchPage('profile'));
        assert.deepEqual(await badgeRow('profileNick', 'profileBadges'), { count: 3, rows: 1, fitsNick: true });
        await page.evaluate(() => window.switchPage('home'));
        assert.equal(await text(page, '#profileSecurityLabel'), 'NÍVEL PRATA');
        assert.equal(await text(page, '#googleStatus'), 'Vinculado');
        assert.equal(await text(page, '#twoFactorStatus'), 'Desativado');
        const stored = await page.evaluate(() => ({ ...window.localStorage }));
        assert.equal(stored.vtx_remember_email, ANA.email);
        assert.equal(stored.vtx_remember_password, undefined);

        // Signed out from a maximised window, the sign-in screen comes back restored, at its size.
        await page.evaluate(() => window.bridgeInvoke('maximize_window'));
        assert.equal((await session.mainWindow()).maximized, true);
        await page.evaluate(() => window.switchPage('profile'));
        await page.click('#btnLogout');
        await waitForSignInScreen(page);
        assert.equal(await page.locator('#shell').isVisible(), false);
        const small = await session.mainWindow();
        assert.deepEqual([small.width, small.height, small.resizable, small.maximized], [460, 720, false, false]);
        assert.equal(await page.inputValue('#loginEmail'), ANA.email);
        assert.equal(await page.isChecked('#loginRemember'), true);
        assert.equal(await page.inputValue('#loginPassword'), '');
        assert.equal(await page.evaluate(() => window.vtxCurrentPlayer), null);
    });

    test('registration checks the e-mail locally and rewrites the 422 refusal', async () => {
        const { page } = session;
        await page.click('.login-tab-btn[data-tab="register"]');
        const register = async (user, email, password) => {
            await fill(page, '#regUsername', user);
            await fill(page, '#regEmail', email);
            await fill(page, '#regPassword', password);
            await page.click('#btnRegisterSubmit');
        };
        await register('Caio', 'caio@semponto', 'senha-longa');
        assert.equal(await text(page, '#regError'), 'Email inválido. Verifique o formato.');
        assert.equal((await session.calls('auth_register')).length, 0);

        await register('Caio', 'caio@vantorix.test', 'curta');
        await page.waitForFunction(() => document.getElementById('regError').textContent ===
            'Dados inválidos. Verifique se o e-mail está correto e as senhas/usuário têm tamanho adequado.');

        await register('Caio', 'caio@vantorix.test', 'senha-longa');
        await waitForShell(page);
        const sent = (await session.calls('auth_register')).at(-1).args;
        assert.equal(sent.referrerNickname, null);
        await page.waitForFunction(() => document.getElementById('homeProfileNick').textContent === 'Caio');
        await page.evaluate(() => document.getElementById('btnWalletLogout').click());
        await waitForSignInScreen(page);
    });

    test('password recovery sends the e-mail and shows the answer or the refusal', async () => {
        const { page } = session;
        await page.click('.login-tab-btn[data-tab="login"]');
        await page.click('#linkForgotPassword');
        assert.equal(await page.locator('.login-tabs').isVisible(), false);
        await page.click('#btnForgotSubmit');
        assert.equal(await text(page, '#forgotError'), 'Por favor, insira o seu e-mail.');

        await fill(page, '#forgotEmail', 'ana@vantorix.test');
        await page.click('#btnForgotSubmit');
        await page.waitForFunction(() => document.getElementById('forgotSuccess').textContent ===
            'E-mail de recuperação enviado! Verifique sua caixa de entrada.');
        assert.equal((await session.calls('auth_forgot_password')).at(-1).args.email, 'ana@vantorix.test');

        await central.scenario({ faults: { '/api/auth/forgot-password': { status: 404, body: { detail: 'Not Found' } } } });
        await page.click('#btnForgotSubmit');
        await page.waitForFunction(() => document.getElementById('forgotError').textContent ===
            'Recuperacao de senha indisponivel no servidor. Atualize a Central ou tente mais tarde.');
        await central.scenario({ faults: { '/api/auth/forgot-password': null } });
        await page.click('#linkBackToLogin');
        assert.equal(await page.locator('.login-tabs').isVisible(), true);
    });
});

test('a sign-out leaves nothing typed on the sign-in screen and takes the chat away', async () => {
    await central.reset();
    const session = await openAccountPage(central);
    try {
        const { page } = session;
        await waitForSignInScreen(page);
        assert.equal(await page.locator('#chatDock').isVisible(), false);
        // Every pane of the screen gets something typed before the account is created.
        await page.fill('#loginEmail', 'rascunho@vantorix.test');
        await page.fill('#loginPassword', 'senha-rascunho');
        await page.click('#linkForgotPassword');
        await fill(page, '#forgotEmail', 'rascunho@vantorix.test');
        await page.click('#linkBackToLogin');
        await page.click('.login-tab-btn[data-tab="register"]');
        await fill(page, '#regUsername', 'Duda');
        await fill(page, '#regEmail', 'duda@vantorix.test');
        await fill(page, '#regPassword', 'senha-da-duda');
        await fill(page, '#regReferrer', 'Ana');
        await page.click('#btnRegisterSubmit');
        await waitForShell(page);
        await page.waitForFunction(() => document.getElementById('homeProfileNick').textContent === 'Duda');
        // The home page keeps the chat button out of its way; the others show it.
        await page.evaluate(() => window.switchPage('profile'));
        await page.locator('#chatDock').waitFor({ state: 'visible' });

        await page.evaluate(() => document.getElementById('btnWalletLogout').click());
        await waitForSignInScreen(page);
        const filled = await page.evaluate(() => Array.from(
            document.querySelectorAll('#loginScreen input, #modal2FALogin input'),
            (field) => ({ id: field.id, value: field.type === 'checkbox' ? field.checked : field.value }))
            .filter((field) => field.value !== '' && field.value !== false));
        assert.deepEqual(filled, []);
        assert.equal(await page.locator('#loginEmail').isVisible(), true);
        assert.equal(await page.locator('#regUsername').isVisible(), false);
        assert.equal(await page.locator('.login-tab-btn.active').getAttribute('data-tab'), 'login');
        assert.equal(await page.locator('#chatDock').isVisible(), false);
        assert.equal(await page.locator('#chatPanel').isVisible(), false);
        await screenshot(page, 'account-after-sign-out.png');
    } finally {
        await session.close();
    }
});

test('at the signed-out window size the panes and their messages fit without scrolling', async () => {
    await central.reset();
    const session = await openAccountPage(central, { viewport: { width: 460, height: 720 } });
    try {
        const { page } = session;
        await waitForSignInScreen(page);
        // What of an element lies outside the window, and whether the screen has anything to scroll.
        const fits = (selector) => page.evaluate((sel) => {
            const box = document.querySelector(sel).getBoundingClientRect();
            const screen = document.getElementById('loginScreen');
            return { inView: box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight,
                scrolls: screen.scrollHeight > screen.clientHeight };
        }, selector);

        await page.click('#btnLoginSubmit');
        await loginError(page, 'Preencha os dados para continuar.');
        assert.deepEqual(await fits('#loginError'), { inView: true, scrolls: false }, 'sign-in pane');

        await page.click('.login-tab-btn[data-tab="register"]');
        await page.click('#btnRegisterSubmit');
        await page.waitForFunction(() => document.getElementById('regError').textContent !== '');
        assert.equal(await text(page, '#regError'), 'Preencha os dados para continuar.');
        await screenshot(page, 'account-register-empty-submit.png');
        for (const selector of ['#regReferrer', '#btnRegisterSubmit', '#regError'])
            assert.deepEqual(await fits(selector), { inView: true, scrolls: false }, selector);

        // The longest message the pane shows (the service's 422 for a short password, rewritten),
        // over two lines, still fits.
        await fill(page, '#regUsername', 'Edu');
        await fill(page, '#regEmail', 'edu@vantorix.test');
        await fill(page, '#regPassword', 'curta');
        await page.click('#btnRegisterSubmit');
        await page.waitForFunction(() => document.getElementById('regError').textContent.startsWith('Dados inválidos'));
        assert.deepEqual(await fits('#regError'), { inView: true, scrolls: false }, 'two-line message');
    } finally {
        await session.close();
    }
});

test('a new launcher process restores the stored session without asking again', async () => {
    await central.reset();
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vtx-e2e-restart-'));
    const env = { HOME: home, XDG_RUNTIME_DIR: home };
    try {
        // The start-up's look for a stored session ends late: what the player typed meanwhile stays.
        const first = await openAccountPage(central, { env, answers: { auth_get_session: { untilReleased: true } } });
        try {
            const { page } = first;
            await showStartupSignInForm(page);
            await page.fill('#loginEmail', ANA.email);
            await page.fill('#loginPassword', ANA.password);
            await releaseStartupSignIn(page);
            assert.equal(await page.inputValue('#loginPassword'), ANA.password);
            await page.click('#btnLoginSubmit');
            await waitForShell(page);
        } finally {
            await first.close();
        }
        // With a stored session the sign-in form never shows: it waits for the look-up (held here)
        // and the shell follows it.
        const second = await openAccountPage(central, { env, answers: { auth_get_session: { untilReleased: true } } });
        try {
            await until(() => second.page.evaluate(() => window.__vtxTestHook.calls
                .some((c) => c.cmd === 'auth_get_session')), 'the look for a stored session');
            assert.equal(await second.page.locator('#loginScreen').isVisible(), true);
            assert.equal(await second.page.locator('#loginPending').isVisible(), true);
            assert.equal(await second.page.locator('#loginForm').isVisible(), false);
            await second.page.evaluate(() => window.__vtxTestHook.release('auth_get_session'));
            await waitForShell(second.page);
            await second.page.waitForFunction(() => document.getElementById('homeProfileNick').textContent === 'Ana');
            assert.equal((await second.calls('auth_login')).length, 0);
            assert.equal(await second.page.locator('#loginScreen').isVisible(), false);
            assert.ok(await second.page.evaluate(() => document.getElementById('loginForm').classList.contains('hidden')));
        } finally {
            await second.close();
        }
    } finally {
        fs.rmSync(home, { recursive: true, force: true });
    }
});

test('the start-up shows the sign-in form settled; a pane switched to still fades in', async () => {
    await central.reset();
    const session = await openAccountPage(central, { answers: { auth_get_session: { untilReleased: true } } });
    try {
        const { page } = session;
        await until(() => page.evaluate(() => window.__vtxTestHook.calls.some((c) => c.cmd === 'auth_get_session')),
            'the start-up looking for a stored session', 20000);
        // The pane's animations and opacity as they are in the very task that uncovers the form.
        await page.evaluate(() => {
            const form = document.getElementById('loginForm');
            new MutationObserver((_, observer) => {
                if (form.classList.contains('hidden'))
                    return;
                observer.disconnect();
                const pane = form.querySelector('.login-tab-content.active');
                window.revealedPane = {
                    running: pane.getAnimations().filter((a) => a.playState === 'running').length,
                    opacity: getComputedStyle(pane).opacity,
                };
            }).observe(form, { attributes: true, attributeFilter: ['class'] });
            window.__vtxTestHook.release('auth_get_session');
        });
        await page.waitForFunction(() => window.revealedPane !== undefined);
        assert.deepEqual(await page.evaluate(() => window.revealedPane), { running: 0, opacity: '1' });

        const switched = await page.evaluate(() => {
            document.querySelector('.login-tab-btn[data-tab="register"]').click();
            return document.querySelector('.login-tab-content[data-tab="register"]').getAnimations()
                .map((a) => [a.animationName, a.playState]);
        });
        assert.deepEqual(switched, [['vtx-fade-in', 'running']]);
    } finally {
        await session.close();
    }
});

test('a Google sign-in started before the start-up ends on the sign-in screen goes on waiting', async () => {
    await central.reset();
    const session = await openAccountPage(central, { answers: { auth_get_session: { untilReleased: true } } });
    try {
        const { page } = session;
        await showStartupSignInForm(page);
        await page.click('#btnLoginGoogle');
        const waiting = () => page.evaluate(() => {
            const button = document.getElementById('btnLoginGoogle');
            return button.disabled && button.textContent.includes('Aguardando autenticação...');
        });
        await until(waiting, 'the Google button waiting');
        await releaseStartupSignIn(page);
        assert.equal(await waiting(), true);
        // Its polling still runs: the consent's end signs the player in.
        await central.scenario({ google_finish: { result: 'done', visit_callback: true } });
        await waitForShell(page);
    } finally {
        await session.close();
    }
});

test('Google sign-in is woken by the loopback callback and completes through the pending registration', async () => {
    await central.reset();
    // The page's periods a hundred times longer: its 2 s poll timer would wait 200 s, so only the
    // wake-up can run the poll that ends this sign-in.
    const session = await openAccountPage(central, { timeScale: 100 });
    try {
        const { page } = session;
        await waitForSignInScreen(page);
        await page.click('#btnLoginGoogle');
        await until(async () => (await session.calls('auth_google_login_url')).length === 1, 'the sign-in address');
        const [asked] = await session.calls('auth_google_login_url');
        assert.ok(asked.args.callbackPort > 0 && asked.args.callbackNonce.length === 48);
        await page.waitForFunction(() => document.getElementById('btnLoginGoogle').textContent
            .includes('Aguardando autenticação...'));
        assert.equal(await page.locator('#btnLoginGoogle').isDisabled(), true);
        // The launcher handed the fake the loopback address it listens on.
        const urlRequest = (await central.requests()).filter((r) => r.path === '/api/auth/google/login/url').at(-1);
        assert.match(urlRequest.query, new RegExp(`callback_port=${asked.args.callbackPort}\\b`));

        // The consent ends at the service, whose browser then calls the launcher's loopback address.
        await central.scenario({ google_finish: { result: 'needs_setup', email: 'nova@gmail.test',
            google_name: 'Nova Google', visit_callback: true } });
        await page.waitForFunction(() => document.getElementById('regError').textContent ===
            'Complete seu cadastro com usuário e senha.', null, { timeout: 5000 });
        const polls = await session.calls('auth_google_login_poll');
        assert.equal(polls.length, 1);
        const state = polls[0].args.state;
        assert.match(state, /^gs-/);
        assert.equal(await page.inputValue('#regEmail'), 'nova@gmail.test');
        await page.focus('#regEmail');
        assert.equal(await page.evaluate(() => document.getElementById('regEmail').readOnly), true);
        assert.equal(await page.locator('#btnLoginGoogle').isDisabled(), false);
        assert.equal(await page.evaluate(() => window.googleRegisterState), state);
        assert.ok((await session.calls('auth_google_loopback_cancel')).length >= 1);

        await central.scenario({ faults: { '/api/auth/google/register': { status: 400,
            body: { detail: 'Nome de usuário já em uso.' }, times: 1 } } });
        await fill(page, '#regUsername', 'Nova');
        await fill(page, '#regPassword', ' senha nova ');
        await page.click('#btnRegisterSubmit');
        await page.waitForFunction(() => document.getElementById('regError').textContent === 'Nome de usuário já em uso.');
        const sent = (await session.calls('auth_google_register')).at(-1).args;
        assert.deepEqual(sent, { state, username: 'Nova', password: ' senha nova ', referrerNickname: null });
        assert.equal((await session.calls('auth_register')).length, 0);

        // The same attempt, sent again, creates the account and signs it in.
        await page.click('#btnRegisterSubmit');
        await waitForShell(page);
        await page.waitForFunction(() => document.getElementById('homeProfileNick').textContent === 'Nova');
        assert.equal(await page.evaluate(() => window.vtxCurrentPlayer.email), 'nova@gmail.test');
        assert.equal(await page.evaluate(() => window.googleRegisterState), null);
    } finally {
        await session.close();
    }
});
