// The profile page, the mini avatar surfaces and the skin manager on the launcher's page, signed
// in against the fake central service (and its fake game vendor), through the real commands: the
// two-factor setup, the password change, the Google link through the loopback wake-up, the skin
// pictures, the local skin library and the account textures.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import jsQR from 'jsqr';

import {
    ANA, dataUrlBase64, fill, fixtureSkinDataUrl, focusSettled, openAccountPage, screenshot, signIn, text, waitForShell,
} from './support/account.mjs';
import { startFakeCentral } from './support/fake-central.mjs';
import { until } from './support/wait.mjs';

// The fake's provisioning address for the account (its label is the user name).
const OTP_URI = 'otpauth://totp/Vantorix:Ana?secret=JBSWY3DPEHPK3PXP&issuer=Vantorix';
// The code the fake's two-factor secret gives.
const TOTP_CODE = '246810';

const ANA_ACCOUNT = {
    ...ANA,
    player: { account_level: 7, account_xp: 1500, account_xp_next: 2000,
        total_playtime_seconds: 2 * 86400 + 3 * 3600 + 5 * 60, like_count: 12 },
};
// A second player, known to the central service without a skin of its own there (the service
// answers its default picture) and to the game vendor with one. Accounts are numbered from 1 in
// the order they are made, and the fake's uuids follow the number.
const BIA = { email: 'bia@vantorix.test', password: 'senha-da-bia', username: 'Bia' };
const BIA_UUID = '00000000-0000-4000-8000-000000000002';

let central;

before(async () => {
    central = await startFakeCentral();
    await central.scenario({ accounts: [ANA_ACCOUNT, BIA] });
});

after(async () => {
    await central?.stop();
});

async function alertShown(page, title, body) {
    await page.waitForFunction(([t, b]) => !document.getElementById('modal').classList.contains('hidden') &&
        document.getElementById('modalTitle').textContent === t && document.getElementById('modalBody').textContent === b,
    [title, body], { timeout: 30000 });
    await page.click('#modalOk');
}

async function openProfile(page) {
    await page.evaluate(() => window.switchPage('profile'));
    await page.waitForFunction(() => document.getElementById('statsPlaytime').textContent === '2d 3h 05m');
}

// The consent ends at the service, whose browser then calls the launcher's loopback address.
const finishGoogle = (outcome) => central.scenario({ google_finish: { ...outcome, visit_callback: true } });

describe('signed in on the profile page', () => {
    let session;
    let skin;
    before(async () => {
        session = await openAccountPage(central);
        skin = await fixtureSkinDataUrl(session.page);
        await central.scenario({ textures: { [ANA.email]: { skin: dataUrlBase64(skin) } },
            faults: { '/api/referrals/me': { status: 503, body: { detail: 'Fora do ar.' } },
                '/api/referrals/top': { status: 503, body: { detail: 'Fora do ar.' } } } });
        await signIn(session.page);
        await waitForShell(session.page);
    });
    after(async () => {
        await session?.close();
        await central.scenario({ accounts: [ANA_ACCOUNT], textures: { [ANA.email]: { skin: null } },
            faults: { '/api/referrals/me': null, '/api/referrals/top': null } });
    });

    test('identity, statistics and security rows; referrals with their endpoints failing show the error state', async () => {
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
        // The viewer shows the account's skin as the central service holds it.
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
        await fill(page, '#twoFactorVerifyCode', '123456');
        await page.click('#modal2FAVerify');
        await page.waitForFunction(() => document.getElementById('twoFactorSetupError').textContent === 'Código 2FA inválido.');
        await fill(page, '#twoFactorVerifyCode', `${TOTP_CODE} `);
        await page.click('#modal2FAVerify');
        await alertShown(page, '2FA Ativado', 'Autenticação de dois fatores configurada com sucesso!');
        assert.deepEqual((await session.calls('auth_2fa_enable')).map((c) => c.args.code), ['123456', TOTP_CODE]);
        assert.equal(await page.locator('#modal2FASetup').isVisible(), false);
        // The profile re-read brings the account's new state.
        assert.equal(await text(page, '#twoFactorStatus'), 'Ativado');

        await page.click('#btnToggle2FA');
        await page.locator('#modal2FADisable').waitFor({ state: 'visible' });
        await focusSettled(page, '#modal2FADisablePassword');
        await page.click('#modal2FADisableConfirm');
        assert.equal(await text(page, '#modal2FADisableError'), 'Digite sua senha.');
        await fill(page, '#modal2FADisablePassword', ' minha senha ');
        await fill(page, '#modal2FADisableCode', '123');
        await page.click('#modal2FADisableConfirm');
        assert.equal(await text(page, '#modal2FADisableError'), 'Digite o código 2FA de 6 dígitos.');
        await fill(page, '#modal2FADisableCode', TOTP_CODE);
        await page.click('#modal2FADisableConfirm');
        await page.waitForFunction(() => document.getElementById('modal2FADisableError').textContent === 'Senha incorreta.');
        assert.equal(await page.inputValue('#modal2FADisableCode'), '');
        await fill(page, '#modal2FADisablePassword', ANA.password);
        await fill(page, '#modal2FADisableCode', TOTP_CODE);
        await page.click('#modal2FADisableConfirm');
        await alertShown(page, '2FA Desativado', 'Autenticação de dois fatores foi desativada.');
        assert.deepEqual((await session.calls('auth_2fa_disable')).map((c) => c.args),
            [{ password: ' minha senha ', code: TOTP_CODE }, { password: ANA.password, code: TOTP_CODE }]);
        assert.equal(await text(page, '#twoFactorStatus'), 'Desativado');

        await page.click('#btnChangePassword');
        await page.locator('#modalChangePassword').waitFor({ state: 'visible' });
        await focusSettled(page, '#changePassCurrent');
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
        await page.waitForFunction(() => document.getElementById('changePassError').textContent === 'Senha atual incorreta.');
        await submit(ANA.password, ' nova-senha-1 ', ' nova-senha-1 ');
        await alertShown(page, 'Senha Alterada', 'Sua senha foi alterada com sucesso!');
        assert.deepEqual((await session.calls('auth_change_password')).at(-1).args,
            { currentPassword: ANA.password, newPassword: ' nova-senha-1 ' });
    });

    test('Google link through the loopback wake-up, unlink, then unlink of an account without a link', async () => {
        const { page } = session;
        await page.click('#btnToggleGoogle');
        await until(async () => (await session.calls('auth_google_url')).length === 1, 'the link address');
        await page.waitForFunction(() => document.getElementById('googleStatus').textContent === 'Vinculando...');
        assert.equal(await page.locator('#btnToggleGoogle').isDisabled(), true);
        const [asked] = await session.calls('auth_google_url');
        const [urlRequest] = (await central.requests()).filter((r) => r.path === '/api/auth/google/url');
        assert.match(urlRequest.query, new RegExp(`callback_port=${asked.args.callbackPort}\\b`));
        await finishGoogle({ result: 'done' });
        await alertShown(page, 'Google Vinculado', 'Conta Google vinculada com sucesso!');
        assert.equal(await text(page, '#googleStatus'), 'Vinculado');
        assert.equal(await text(page, '#btnToggleGoogle'), 'Desvincular');
        assert.equal((await session.calls('auth_google_poll')).length, 1, 'the wake-up ran the poll before its timer');
        const linked = await page.evaluate(() => window.invoke('auth_refresh_me'));
        assert.ok(linked.google_id, 'the service holds the link');

        await page.click('#btnToggleGoogle');
        await page.waitForFunction(() => document.getElementById('googleStatus').textContent === 'Não vinculado');
        assert.equal(await text(page, '#btnToggleGoogle'), 'Vincular');
        assert.equal((await page.evaluate(() => window.invoke('auth_refresh_me'))).google_id, null);

        // The page still believes in a link the service no longer has: its refusal counts as unlinked.
        await page.evaluate(() => window.applyCurrentPlayerPatch({ google_id: 'google-antigo' }));
        await page.waitForFunction(() => document.getElementById('googleStatus').textContent === 'Vinculado');
        const unlinks = (await central.requests()).filter((r) => r.path === '/api/auth/google/unlink').length;
        await page.click('#btnToggleGoogle');
        await page.waitForFunction(() => document.getElementById('googleStatus').textContent === 'Não vinculado');
        assert.equal(await text(page, '#btnToggleGoogle'), 'Vincular');
        assert.equal(await page.locator('#modal').isVisible(), false);
        assert.equal((await central.requests()).filter((r) => r.path === '/api/auth/google/unlink').length, unlinks + 1);
    });

    test('twenty rows of one player cost one skin request, with the uuid normalised', async () => {
        const { page } = session;
        const vendorSkin = await fixtureSkinDataUrl(page, { body: '#8e44ad' });
        await central.addVendorPlayers([{ name: 'Bia', skin: dataUrlBase64(vendorSkin) }]);
        await central.clearRequests();
        const before = (await session.calls('auth_get_skin_data_url_by_uuid')).length;
        await page.evaluate((uuid) => {
            const list = document.createElement('div');
            list.id = 'testFriendRows';
            for (let i = 0; i < 20; i++) {
                const row = document.createElement('div');
                row.className = 'friend-row-avatar';
                row.setAttribute('data-mini-avatar-uuid', uuid);
                row.setAttribute('data-mini-avatar-username', ' Bia ');
                list.append(row);
            }
            document.body.append(list);
        }, BIA_UUID.toUpperCase());
        await page.waitForFunction(() => document.querySelectorAll('#testFriendRows .is-ready').length === 20);
        const calls = (await session.calls('auth_get_skin_data_url_by_uuid')).slice(before);
        const uuid = BIA_UUID.replaceAll('-', '');
        assert.deepEqual(calls.map((c) => c.args), [{ uuid, username: 'Bia' }]);
        const asked = (await central.requests()).filter((r) => r.path.startsWith('/textures/skin/'));
        assert.deepEqual(asked.map((r) => r.path), [`/textures/skin/${uuid}.png`]);
        // The service has only its default for the player: the rows show the vendor's skin.
        const vendorAsked = (await central.vendorRequests()).filter((r) => r.path.endsWith('/Bia'));
        assert.equal(vendorAsked.length, 1);
        assert.equal(await page.locator('#testFriendRows .is-fallback').count(), 0);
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
        const session = await openAccountPage(central, { timeScale: 0.01 });
        try {
            const { page } = session;
            await signIn(page);
            await waitForShell(page);
            await page.evaluate(() => window.switchPage('profile'));
            // The attempt opens already finished at the service, so that every poll finds it
            // completed.
            await central.scenario({
                faults: { '/api/auth/me': { status: 503, body: { detail: 'Servico indisponivel' } } },
                google_finish: { state: 'next', result: 'done' },
            });
            await central.clearRequests();
            await page.click('#btnToggleGoogle');
            await alertShown(page, 'Erro', 'Falha ao verificar vínculo. Tente novamente.');
            assert.equal((await session.calls('auth_google_poll')).length, 10);
            const polls = (await central.requests()).filter((r) => r.path.startsWith('/api/auth/google/result/'));
            assert.equal(polls.length, 10);
            assert.equal(await text(page, '#googleStatus'), 'Não vinculado');
            assert.equal(await page.locator('#btnToggleGoogle').isDisabled(), false);
        } finally {
            await session.close();
            await central.scenario({ faults: { '/api/auth/me': null }, accounts: [ANA_ACCOUNT] });
        }
    });
});

describe('the skin manager', () => {
    let session;
    let skinsDir;
    let entries;
    before(async () => {
        session = await openAccountPage(central);
        const { page, launcher } = session;
        skinsDir = path.join(launcher.home, '.Vantorix', 'skins', 'Ana');
        entries = {};
        fs.mkdirSync(skinsDir, { recursive: true });
        for (const [name, body] of [['azul.png', '#2d5bd2'], ['verde.png', '#3ca34a']]) {
            const url = await fixtureSkinDataUrl(page, { body });
            fs.writeFileSync(path.join(skinsDir, name), Buffer.from(dataUrlBase64(url), 'base64'));
            entries[name] = { path: path.join(skinsDir, name), url };
        }
        await signIn(page);
        await waitForShell(page);
    });
    after(async () => {
        await session?.close();
    });

    const SAVE_STEPS = ['auth_upload_skin', 'auth_upload_cape', 'auth_delete_cape', 'auth_apply_default_skin',
        'auth_save_active_textures', 'auth_export_active_textures'];
    const activeTextures = (page) => page.evaluate(() => window.invoke('auth_get_active_textures'));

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
        // The 3D preview shows the chosen file.
        await page.waitForFunction((url) => window.vtxSkins.managerViewer.skinSource === url, entries['verde.png'].url);
        assert.equal(await page.locator('#modalSkinManager canvas').first().isVisible(), true);
        await screenshot(page, 'account-skin-manager.png');
        const from = (await session.calls()).length;
        await page.click('#modalSkinManager .modal-actions .btn-primary');
        await page.locator('#modalSkinManager').waitFor({ state: 'hidden' });
        const steps = (await session.calls()).slice(from).filter((c) => SAVE_STEPS.includes(c.cmd));
        assert.deepEqual(steps.map((c) => c.cmd), ['auth_upload_skin', 'auth_save_active_textures',
            'auth_export_active_textures']);
        assert.deepEqual(steps[1].args, { skinPath: entries['verde.png'].path, capePath: null,
            useLauncherDefaultSkin: false });
        // The service received the file itself, with its model.
        const uploads = await central.uploads();
        assert.equal(uploads.length, 1);
        assert.equal(uploads[0].kind, 'skin');
        const parts = Object.fromEntries(uploads[0].parts.map((p) => [p.name, Buffer.from(p.data, 'base64')]));
        assert.deepEqual(parts.file, fs.readFileSync(entries['verde.png'].path));
        assert.equal(parts.model.toString(), 'classic');
        const active = await activeTextures(page);
        assert.equal(active.active_skin_path, entries['verde.png'].path);
        const stored = await page.evaluate(() => ({ ...window.localStorage }));
        assert.equal(stored.vtx_active_skin_path, entries['verde.png'].path);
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
        assert.deepEqual(steps[0].args, { skinPath: entries['verde.png'].path, capePath: null,
            useLauncherDefaultSkin: false });
        const active = await activeTextures(page);
        assert.equal(active.active_skin_path, entries['verde.png'].path);
        assert.equal((await central.uploads()).length, 1);
        assert.ok(fs.existsSync(entries['azul.png'].path), 'the marked removal was not carried out');
        const stored = await page.evaluate(() => ({ ...window.localStorage }));
        assert.equal(stored.vtx_active_skin_path, entries['verde.png'].path);
        assert.equal(stored.vtx_use_launcher_default_skin, '0');
    });

    test('opening the manager keeps the balance the page learnt after the stored session was written', async () => {
        const { page } = session;
        // The profile page's re-read of the player has ended (a sync joins the one under way);
        // then a purchase's answer brings a new balance, which the stored session does not have.
        await page.evaluate(() => window.switchPage('profile'));
        await page.evaluate(() => window.VTX.module('auth').syncCurrentPlayerState({ reason: 'test' }));
        await page.evaluate(() => window.VTX.module('store').updateCashDisplays(4321));
        await page.click('.profile-skin-manager-btn');
        await page.locator('#localSkinsGrid .skin-tile').first().waitFor();
        await page.waitForFunction(() => window.vtxSkins.managerViewer && window.vtxSkins.managerViewer.skinSource);
        assert.equal(await page.evaluate(() => window.vtxCurrentPlayer.cash), 4321);
        assert.equal(await text(page, '#walletCashAmount'), '4.321');
        await page.click('#modalSkinManager .modal-actions .btn-secondary');
        await page.locator('#modalSkinManager').waitFor({ state: 'hidden' });
    });
});
