// The profile page, the mini avatar surfaces and the skin manager on the launcher's page, signed
// in against the fake central service.
//
// Commands without a back end on this branch are answered by the page's bridge (and named where
// they are): the two-factor setup, enable and disable, the password change, the Google link
// (auth_google_url, auth_google_poll, auth_google_unlink), the skin images (auth_get_skin_data_url,
// auth_get_cape_data_url, auth_fetch_mojang_skin) and the skin library and texture commands
// (auth_list_local_skins, auth_list_local_capes, auth_upload_skin, auth_save_active_textures,
// auth_export_active_textures). The loopback listener, the sign-in, the profile re-reads and the
// stored texture choice (auth_get_active_textures) are the launcher's own.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import jsQR from 'jsqr';

import { fill, fixtureSkinDataUrl, openAccountPage, screenshot, signIn, text, waitForShell } from './support/account.mjs';
import { startFakeCentral } from './support/fake-central.mjs';
import { until } from './support/wait.mjs';

const OTP_URI = 'otpauth://totp/Vantorix:ana%40vantorix.test?secret=JBSWY3DPEHPK3PXP&issuer=Vantorix';
const SKINS_DIR = '/home/ana/.vantorix/skins/Ana';

let central;

before(async () => {
    central = await startFakeCentral();
    await central.scenario({
        accounts: [{
            email: 'ana@vantorix.test', password: 'senha-da-ana', username: 'Ana',
            player: { account_level: 7, account_xp: 1500, account_xp_next: 2000,
                total_playtime_seconds: 2 * 86400 + 3 * 3600 + 5 * 60, like_count: 12 },
        }],
    });
});

after(async () => {
    await central?.stop();
});

async function alertShown(page, title, body) {
    await page.waitForFunction(([t, b]) => !document.getElementById('modal').classList.contains('hidden') &&
        document.getElementById('modalTitle').textContent === t && document.getElementById('modalBody').textContent === b,
    [title, body], { timeout: 10000 });
    await page.click('#modalOk');
}

async function openProfile(page) {
    await page.evaluate(() => window.switchPage('profile'));
    await page.waitForFunction(() => document.getElementById('statsPlaytime').textContent === '2d 3h 05m');
}

async function hitLoopback(session, command) {
    const [asked] = await session.calls(command);
    const response = await fetch(`http://127.0.0.1:${asked.args.callbackPort}/oauth/google/complete?nonce=` +
        asked.args.callbackNonce);
    assert.equal(response.status, 200);
}

describe('signed in on the profile page', () => {
    let session;
    let skin;
    before(async () => {
        session = await openAccountPage(central, {
            answers: {
                auth_2fa_setup: { ok: { secret: 'JBSWY3DPEHPK3PXP', qr_code_uri: OTP_URI } },
                auth_2fa_enable: { ok: null },
                auth_2fa_disable: { ok: null },
                auth_change_password: { ok: null },
                auth_get_cape_data_url: { ok: null },
                auth_fetch_mojang_skin: { ok: null },
                auth_google_url: { ok: { url: 'https://accounts.example/link', state: 'st-link-1' } },
                auth_google_poll: { ok: { completed: false, linked: false, error: null } },
            },
        });
        skin = await fixtureSkinDataUrl(session.page);
        await session.setAnswer('auth_get_skin_data_url', { ok: skin });
        await signIn(session.page);
        await waitForShell(session.page);
    });
    after(async () => {
        await session?.close();
    });

    test('identity, statistics and security rows; referrals without their commands show the error state', async () => {
        const { page } = session;
        await openProfile(page);
        assert.equal(await text(page, '#profileNick'), 'Ana');
        const uuid = await page.evaluate(() => window.vtxCurrentPlayer.uuid);
        assert.equal(await text(page, '#profileUuid'), uuid);
        assert.equal(await text(page, '#statsLevel'), '7');
        assert.equal(await text(page, '#statsXpProgress'), '1.500 / 2.000 XP');
        assert.equal(await text(page, '#twoFactorStatus'), 'Desativado');
        assert.equal(await text(page, '#googleStatus'), 'Não vinculado');
        assert.equal(await text(page, '#profileSecurityLabel'), 'NÍVEL BRONZE');
        await page.waitForFunction(() => document.getElementById('profileReferralStatus').dataset.status === 'error');
        assert.equal(await text(page, '#profileReferralDetail'), 'Não foi possível carregar sua indicação agora.');
        assert.equal(await text(page, '#profileReferralRanking'), 'Não foi possível carregar o ranking agora.');
        // The settings take the account's name for paths without a session.
        await until(async () => (await session.calls('save_settings')).some((c) => c.args.settings.nick === 'Ana'),
            'the nick saved', 15000);
        await page.waitForFunction(() => window.vtxSkins.mainViewer && window.vtxSkins.mainViewer.skinSource);
        assert.equal(await page.evaluate(() => window.vtxSkins.mainViewer.skinSource), skin);
        await page.waitForTimeout(300); // let the viewer draw a frame for the artefact
        await screenshot(page, 'account-profile.png');
    });

    test('two-factor setup draws a QR of the provisioning address; enable, disable and the password change', async () => {
        const { page } = session;
        await page.click('#btnToggle2FA');
        await page.locator('#modal2FASetup').waitFor({ state: 'visible' });
        assert.equal(await text(page, '#twoFactorManualKey'), 'JBSWY3DPEHPK3PXP');
        const image = await page.evaluate(async () => {
            const img = document.getElementById('twoFactorQR');
            await img.decode();
            const canvas = document.createElement('canvas');
            canvas.width = img.naturalWidth;
            canvas.height = img.naturalHeight;
            const ctx = canvas.getContext('2d');
            ctx.drawImage(img, 0, 0);
            return { w: canvas.width, h: canvas.height, data: Array.from(ctx.getImageData(0, 0, canvas.width, canvas.height).data) };
        });
        assert.deepEqual([image.w, image.h], [200, 200]);
        const decoded = jsQR(Uint8ClampedArray.from(image.data), image.w, image.h);
        assert.equal(decoded?.data, OTP_URI);

        await fill(page, '#twoFactorVerifyCode', '12345');
        await page.click('#modal2FAVerify');
        assert.equal(await text(page, '#twoFactorSetupError'), 'Digite o código de 6 dígitos.');
        await fill(page, '#twoFactorVerifyCode', '123456 ');
        await page.click('#modal2FAVerify');
        await alertShown(page, '2FA Ativado', 'Autenticação de dois fatores configurada com sucesso!');
        assert.deepEqual((await session.calls('auth_2fa_enable')).map((c) => c.args.code), ['123456']);
        assert.equal(await page.locator('#modal2FASetup').isVisible(), false);

        await page.evaluate(() => window.applyCurrentPlayerPatch({ totp_enabled: true }));
        await page.click('#btnToggle2FA');
        await page.locator('#modal2FADisable').waitFor({ state: 'visible' });
        await page.click('#modal2FADisableConfirm');
        assert.equal(await text(page, '#modal2FADisableError'), 'Digite sua senha.');
        await fill(page, '#modal2FADisablePassword', ' minha senha ');
        await fill(page, '#modal2FADisableCode', '123');
        await page.click('#modal2FADisableConfirm');
        assert.equal(await text(page, '#modal2FADisableError'), 'Digite o código 2FA de 6 dígitos.');
        await fill(page, '#modal2FADisableCode', '654321');
        await page.click('#modal2FADisableConfirm');
        await alertShown(page, '2FA Desativado', 'Autenticação de dois fatores foi desativada.');
        assert.deepEqual((await session.calls('auth_2fa_disable')).at(-1).args, { password: ' minha senha ', code: '654321' });

        await page.click('#btnChangePassword');
        await page.locator('#modalChangePassword').waitFor({ state: 'visible' });
        const submit = async (current, next, confirmation) => {
            await fill(page, '#changePassCurrent', current);
            await fill(page, '#changePassNew', next);
            await fill(page, '#changePassConfirm', confirmation);
            await page.click('#changePassSubmit');
        };
        for (const [args, hint] of [
            [['', 'nova-senha-1', 'nova-senha-1'], 'Digite sua senha atual.'],
            [['atual', '        ', '        '], 'A nova senha deve ter no mínimo 8 caracteres.'],
            [['atual', 'curta', 'curta'], 'A nova senha deve ter no mínimo 8 caracteres.'],
            [['atual', 'nova-senha-1', 'nova-senha-2'], 'As senhas não coincidem.'],
        ]) {
            await submit(...args);
            assert.equal(await text(page, '#changePassError'), hint);
        }
        assert.equal((await session.calls('auth_change_password')).length, 0);
        await submit(' atual ', ' nova-senha-1 ', ' nova-senha-1 ');
        await alertShown(page, 'Senha Alterada', 'Sua senha foi alterada com sucesso!');
        assert.deepEqual((await session.calls('auth_change_password')).at(-1).args,
            { currentPassword: ' atual ', newPassword: ' nova-senha-1 ' });
    });

    test('Google link through the loopback wake-up, then unlink of an account without a link', async () => {
        const { page } = session;
        await page.click('#btnToggleGoogle');
        await until(async () => (await session.calls('auth_google_url')).length === 1, 'the link address');
        await page.waitForFunction(() => document.getElementById('googleStatus').textContent === 'Vinculando...');
        assert.equal(await page.locator('#btnToggleGoogle').isDisabled(), true);
        await session.setAnswer('auth_google_poll', { ok: { completed: true, linked: true, error: null } });
        await hitLoopback(session, 'auth_google_url');
        await alertShown(page, 'Google Vinculado', 'Conta Google vinculada com sucesso!');
        assert.equal(await text(page, '#googleStatus'), 'Vinculado');
        assert.equal(await text(page, '#btnToggleGoogle'), 'Desvincular');
        assert.equal((await session.calls('auth_google_poll')).length, 1);

        await session.setAnswer('auth_google_unlink', { err: 'Conta nao vinculada ao Google.' });
        await page.click('#btnToggleGoogle');
        await page.waitForFunction(() => document.getElementById('googleStatus').textContent === 'Não vinculado');
        assert.equal(await text(page, '#btnToggleGoogle'), 'Vincular');
        assert.equal(await page.locator('#modal').isVisible(), false);
    });

    test('twenty rows of one player cost one skin request, with the uuid normalised', async () => {
        const { page } = session;
        const before = (await session.calls('auth_get_skin_data_url_by_uuid')).length;
        await page.evaluate(() => {
            const list = document.createElement('div');
            list.id = 'testFriendRows';
            for (let i = 0; i < 20; i++) {
                const row = document.createElement('div');
                row.className = 'friend-row-avatar';
                row.setAttribute('data-mini-avatar-uuid', 'ABCDEF01-2345-6789-ABCD-EF0123456789');
                row.setAttribute('data-mini-avatar-username', ' Bia ');
                list.append(row);
            }
            document.body.append(list);
        });
        await page.waitForFunction(() => document.querySelectorAll('#testFriendRows .is-ready').length === 20);
        const calls = (await session.calls('auth_get_skin_data_url_by_uuid')).slice(before);
        assert.deepEqual(calls.map((c) => c.args), [{ uuid: 'abcdef0123456789abcdef0123456789', username: 'Bia' }]);
        // No back end for the command yet: every row shows the built-in figure.
        assert.equal(await page.locator('#testFriendRows .is-fallback').count(), 20);
        assert.equal(await page.locator('#testFriendRows canvas.mini-avatar-canvas').count(), 20);
        await page.evaluate(() => document.getElementById('testFriendRows').remove());
    });

    test('the home figure draws the signed-in player from its skin', async () => {
        const { page } = session;
        await page.evaluate(() => window.switchPage('home'));
        await page.waitForFunction(() => document.getElementById('heroSkinFigure').classList.contains('is-visible'));
        const drawn = await page.evaluate(() => {
            const canvas = document.querySelector('#heroSkinFigure canvas');
            const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
            let opaque = 0;
            for (let i = 3; i < data.length; i += 4)
                opaque += data[i] === 255 ? 1 : 0;
            return { size: [canvas.width, canvas.height], opaque,
                fallback: document.getElementById('heroSkinFigure').classList.contains('is-fallback') };
        });
        assert.deepEqual(drawn.size, [136, 148]);
        assert.equal(drawn.fallback, false);
        assert.ok(drawn.opaque > 1000);
        assert.ok((await session.calls('auth_get_skin_data_url')).length >= 1);
        await screenshot(page, 'account-hero-avatar.png');
    });
});

describe('the Google link with a profile re-read that keeps failing', () => {
    test('ends after its bound instead of polling for ever', async () => {
        const session = await openAccountPage(central, {
            timeScale: 0.01,
            answers: {
                auth_get_skin_data_url: { ok: null },
                auth_google_url: { ok: { url: 'https://accounts.example/link', state: 'st-link-2' } },
                auth_google_poll: { ok: { completed: true, linked: true, error: null } },
            },
        });
        try {
            const { page } = session;
            await signIn(page);
            await waitForShell(page);
            await session.setAnswer('auth_refresh_me', { err: 'Falha de rede (timeout): sem resposta' });
            await page.evaluate(() => window.switchPage('profile'));
            await page.click('#btnToggleGoogle');
            await alertShown(page, 'Erro', 'Falha ao verificar vínculo. Tente novamente.');
            assert.equal((await session.calls('auth_google_poll')).length, 10);
            assert.equal(await text(page, '#googleStatus'), 'Não vinculado');
            assert.equal(await page.locator('#btnToggleGoogle').isDisabled(), false);
        } finally {
            await session.close();
        }
    });
});

describe('the skin manager', () => {
    let session;
    let entries;
    before(async () => {
        session = await openAccountPage(central, {
            answers: {
                auth_get_cape_data_url: { ok: null },
                auth_fetch_mojang_skin: { ok: null },
                auth_list_local_capes: { ok: [] },
                auth_upload_skin: { ok: null },
                auth_save_active_textures: { ok: null },
                auth_export_active_textures: { ok: null },
            },
        });
        const skin = await fixtureSkinDataUrl(session.page);
        entries = [
            { name: 'azul.png', path: `${SKINS_DIR}/azul.png`, base64: skin },
            { name: 'verde.png', path: `${SKINS_DIR}/verde.png`, base64: skin.replace(/.$/, (c) => c) },
        ];
        await session.setAnswer('auth_get_skin_data_url', { ok: skin });
        await session.setAnswer('auth_list_local_skins', { ok: entries });
        await signIn(session.page);
        await waitForShell(session.page);
    });
    after(async () => {
        await session?.close();
    });

    const SAVE_STEPS = ['auth_upload_skin', 'auth_upload_cape', 'auth_delete_cape', 'auth_apply_default_skin',
        'auth_save_active_textures', 'auth_export_active_textures'];

    async function openManager(page) {
        await page.evaluate(() => window.switchPage('profile'));
        await page.click('.profile-skin-manager-btn');
        await page.locator('#localSkinsGrid .skin-tile').first().waitFor();
        await page.waitForFunction(() => window.vtxSkins.managerViewer && window.vtxSkins.managerViewer.skinSource);
    }

    test('the page sends no texture choice at start-up', async () => {
        assert.deepEqual(await session.calls('auth_save_active_textures'), []);
    });

    test('saving uploads the chosen skin, stores the choice and exports it, in that order', async () => {
        const { page } = session;
        await openManager(page);
        assert.equal(await page.locator('#localSkinsGrid .skin-tile').count(), 2);
        assert.equal(await page.locator('#capesLockedNotice').isVisible(), true);
        await page.locator('#localSkinsGrid .skin-tile[data-texture-name="verde.png"]').click();
        await page.waitForSelector('#localSkinsGrid .skin-tile.is-selected[data-texture-name="verde.png"]');
        await screenshot(page, 'account-skin-manager.png');
        const from = (await session.calls()).length;
        await page.click('#modalSkinManager .modal-actions .btn-primary');
        await page.locator('#modalSkinManager').waitFor({ state: 'hidden' });
        const steps = (await session.calls()).slice(from).filter((c) => SAVE_STEPS.includes(c.cmd));
        assert.deepEqual(steps.map((c) => c.cmd), ['auth_upload_skin', 'auth_save_active_textures',
            'auth_export_active_textures']);
        assert.equal(steps[0].args.model, 'classic');
        assert.ok(steps[0].args.bytes.length > 64 && steps[0].args.bytes.slice(1, 4).join() === '80,78,71');
        assert.deepEqual(steps[1].args, { skinPath: `${SKINS_DIR}/verde.png`, capePath: null,
            useLauncherDefaultSkin: false });
        const stored = await page.evaluate(() => ({ ...window.localStorage }));
        assert.equal(stored.vtx_active_skin_path, `${SKINS_DIR}/verde.png`);
        assert.equal(stored.vtx_active_skin_model, 'classic');
    });

    test('cancelling restores the choice from when the dialog opened', async () => {
        const { page } = session;
        await openManager(page);
        await page.waitForSelector('#localSkinsGrid .skin-tile.is-active[data-texture-name="verde.png"]');
        await page.locator('#localSkinsGrid .skin-tile[data-texture-name="azul.png"]').click();
        await page.check('#useLauncherDefaultSkin');
        await page.click('#btnDeleteSkin');
        assert.equal(await text(page, '#skinManagerError'), 'Remoção marcada. Clique em Salvar alterações para confirmar.');
        const from = (await session.calls()).length;
        await page.click('#modalSkinManager .modal-actions .btn-secondary');
        await page.locator('#modalSkinManager').waitFor({ state: 'hidden' });
        const steps = (await session.calls()).slice(from).filter((c) => SAVE_STEPS.includes(c.cmd));
        assert.deepEqual(steps.map((c) => c.cmd), ['auth_save_active_textures']);
        assert.deepEqual(steps[0].args, { skinPath: `${SKINS_DIR}/verde.png`, capePath: null,
            useLauncherDefaultSkin: false });
        const stored = await page.evaluate(() => ({ ...window.localStorage }));
        assert.equal(stored.vtx_active_skin_path, `${SKINS_DIR}/verde.png`);
        assert.equal(stored.vtx_use_launcher_default_skin, '0');
    });
});
