// Installed packs in a test's data folder: the instance record and files of its game folder.
import fs from 'node:fs';
import path from 'node:path';

export function instanceDir(home, id) {
    return path.join(home, '.Vantorix', 'instances', id);
}

// Writes instances/<id>/instance.json; `files` maps paths below .minecraft to their contents (a text,
// a Buffer, or null for a folder).
export function writeInstance(home, id, { name = id, files = {}, ...fields } = {}) {
    const dir = instanceDir(home, id);
    fs.mkdirSync(path.join(dir, '.minecraft'), { recursive: true });
    fs.writeFileSync(path.join(dir, 'instance.json'), JSON.stringify({
        id, name, pack_version: '1.0', mc_version: '1.7.10', source_url: '', index_url: null,
        pack_revision: null, bin_sha1: null, pack_files: {}, pack_files_migrated: false,
        installed_at: '2024-05-01T12:00:00Z', last_played: null, icon: 'technic', changelog: '', ...fields,
    }, null, 2));
    for (const [rel, content] of Object.entries(files)) {
        const target = path.join(dir, '.minecraft', rel);
        if (content === null) {
            fs.mkdirSync(target, { recursive: true });
            continue;
        }
        fs.mkdirSync(path.dirname(target), { recursive: true });
        fs.writeFileSync(target, content);
    }
    return dir;
}

// The launcher's main page without the boot gate and the sign-in screen in front of the shell.
export async function revealShell(page) {
    await page.evaluate(() => {
        document.body.classList.remove('boot-update-active');
        for (const id of ['launcherBootUpdate', 'loginScreen'])
            document.getElementById(id)?.classList.add('hidden');
        document.getElementById('shell').classList.remove('hidden');
    });
}
