#!/usr/bin/env node
// Writes the front end's list of open-source software (ui/public/licences.js) from what the
// program really ships: the npm packages that end up in the front end's bundle, the C++ libraries
// moxel links (their Debian packages' versions and copyright files), ONNX Runtime and the two
// models it downloads. A text that cannot be found never fails the build: that entry says so.
//
// Usage: node scripts/make-licence-list.mjs [output file]
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const ui = path.join(root, 'ui');
const output = path.resolve(process.argv[2] ?? path.join(ui, 'public', 'licences.js'));

const MISSING_TEXT = 'The licence text could not be found on the machine that built Moxel.';

// The libraries moxel links, with the Debian package that carries each one's copyright file.
const LIBRARIES = [
  { name: 'SQLite', pkg: 'libsqlite3-dev', license: 'Public domain', url: 'https://sqlite.org/' },
  { name: 'JSON for Modern C++', pkg: 'nlohmann-json3-dev', license: 'MIT', url: 'https://github.com/nlohmann/json' },
  { name: 'ICU', pkg: 'libicu-dev', license: 'ICU', url: 'https://icu.unicode.org/' },
  { name: '{fmt}', pkg: 'libfmt-dev', license: 'MIT', url: 'https://fmt.dev/' },
  { name: 'cpp-httplib', pkg: 'libcpp-httplib-dev', license: 'MIT', url: 'https://github.com/yhirose/cpp-httplib' },
  { name: 'libcurl', pkg: 'libcurl4-openssl-dev', license: 'curl', url: 'https://curl.se/' },
  { name: 'OpenSSL', pkg: 'libssl-dev', license: 'Apache-2.0', url: 'https://www.openssl.org/' },
  { name: 'libjpeg-turbo', pkg: 'libjpeg62-turbo-dev', license: 'IJG and BSD-3-Clause', url: 'https://libjpeg-turbo.org/' },
  { name: 'libpng', pkg: 'libpng-dev', license: 'libpng', url: 'http://www.libpng.org/pub/png/libpng.html' },
  { name: 'GIFLIB', pkg: 'libgif-dev', license: 'MIT', url: 'https://giflib.sourceforge.net/' },
  { name: 'LibTIFF', pkg: 'libtiff-dev', license: 'libtiff', url: 'https://libtiff.gitlab.io/libtiff/' },
  { name: 'libwebp', pkg: 'libwebp-dev', license: 'BSD-3-Clause', url: 'https://chromium.googlesource.com/webm/libwebp' },
  { name: 'libheif', pkg: 'libheif-dev', license: 'LGPL-3.0', url: 'https://github.com/strukturag/libheif' },
  { name: 'FFmpeg libavformat', pkg: 'libavformat-dev', license: 'LGPL-2.1+', url: 'https://ffmpeg.org/' },
  { name: 'FFmpeg libavcodec', pkg: 'libavcodec-dev', license: 'LGPL-2.1+', url: 'https://ffmpeg.org/' },
  { name: 'FFmpeg libavutil', pkg: 'libavutil-dev', license: 'LGPL-2.1+', url: 'https://ffmpeg.org/' },
  { name: 'FFmpeg libswscale', pkg: 'libswscale-dev', license: 'LGPL-2.1+', url: 'https://ffmpeg.org/' },
  { name: 'Minizip', pkg: 'libminizip-dev', license: 'Zlib', url: 'https://www.winimage.com/zLibDll/minizip.html' },
  { name: 'zlib', pkg: 'zlib1g-dev', license: 'Zlib', url: 'https://zlib.net/' },
  { name: 'libsecret', pkg: 'libsecret-1-dev', license: 'LGPL-2.1+', url: 'https://gnome.pages.gitlab.gnome.org/libsecret/' },
  { name: 'GLib', pkg: 'libglib2.0-dev', license: 'LGPL-2.1+', url: 'https://gitlab.gnome.org/GNOME/glib' },
  { name: 'libblkid', pkg: 'libblkid-dev', license: 'LGPL-2.1+', url: 'https://github.com/util-linux/util-linux' },
  { name: 'libmount', pkg: 'libmount-dev', license: 'LGPL-2.1+', url: 'https://github.com/util-linux/util-linux' },
  { name: 'WebKitGTK', pkg: 'libwebkit2gtk-4.1-dev', license: 'LGPL-2.1 and BSD-2-Clause', url: 'https://webkitgtk.org/' },
  { name: 'GTK', pkg: 'libgtk-3-dev', license: 'LGPL-2.1+', url: 'https://www.gtk.org/' },
];

const ORT_VERSION_FILE = path.join(root, 'third_party', 'onnxruntime', 'VERSION');
const ORT_LICENSE_FILE = path.join(root, 'third_party', 'onnxruntime', 'LICENSE');

const mitText = (holder) => `MIT License

Copyright (c) ${holder}

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.
`;

function readText(file) {
  try {
    return readFileSync(file, 'utf8');
  } catch {
    return null;
  }
}

// ---- The front end's bundle ----

// The package a bundled module comes from, by its path under the last node_modules.
function packageOfModule(id) {
  const clean = id.replace(/^\0/, '').split('?')[0];
  const at = clean.lastIndexOf('/node_modules/');
  if (at < 0) return null;
  const parts = clean.slice(at + '/node_modules/'.length).split('/');
  const name = parts[0].startsWith('@') ? `${parts[0]}/${parts[1]}` : parts[0];
  return { name, dir: clean.slice(0, at + '/node_modules/'.length) + name };
}

// Builds the front end in memory only, to learn which packages its bundle really holds.
async function bundledPackages() {
  const require = createRequire(path.join(ui, 'package.json'));
  const vite = await import(pathToFileURL(require.resolve('vite')).href);
  const found = new Map();
  const collect = {
    name: 'moxel-bundled-packages',
    generateBundle(_options, bundle) {
      for (const item of Object.values(bundle)) {
        const ids = item.moduleIds ?? Object.keys(item.modules ?? {});
        for (const id of ids) {
          const pkg = packageOfModule(id);
          if (pkg && !found.has(pkg.name)) found.set(pkg.name, pkg.dir);
        }
      }
    },
  };
  await vite.build({
    root: ui,
    configFile: path.join(ui, 'vite.config.ts'),
    logLevel: 'silent',
    build: { write: false, emptyOutDir: false },
    plugins: [collect],
  });
  return found;
}

const LICENSE_FILES = /^(licen[cs]e|copying|notice)(\.(md|txt))?$/i;

function npmEntry(name, dir) {
  const manifest = JSON.parse(readFileSync(path.join(dir, 'package.json'), 'utf8'));
  const license = typeof manifest.license === 'string' ? manifest.license : manifest.license?.type ?? 'See its licence';
  let text = null;
  try {
    const files = readdirSync(dir).filter((f) => LICENSE_FILES.test(f)).sort();
    if (files.length) text = files.map((f) => readText(path.join(dir, f)) ?? '').join('\n\n').trim();
  } catch {
    text = null;
  }
  const repo = typeof manifest.repository === 'string' ? manifest.repository : manifest.repository?.url;
  const url = manifest.homepage || (repo ? repo.replace(/^git\+/, '').replace(/\.git$/, '') : '') || `https://www.npmjs.com/package/${name}`;
  return {
    license,
    text: text || null,
    pkg: { name, version: manifest.version ?? '', url, ...(text ? {} : { note: `${MISSING_TEXT} It is under the ${license} licence.` }) },
  };
}

// ---- The C++ libraries ----

function dpkgVersion(pkg) {
  try {
    return execFileSync('dpkg-query', ['-W', '-f=${Version}', pkg], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return '';
  }
}

function libraryEntry(lib) {
  const version = dpkgVersion(lib.pkg);
  const text = readText(`/usr/share/doc/${lib.pkg}/copyright`);
  const notes = [`From the Debian package ${lib.pkg}.`];
  if (!text) notes.push(`${MISSING_TEXT} It is under the ${lib.license} licence.`);
  return { license: lib.license, text, pkg: { name: lib.name, version: version || 'unknown', url: lib.url, note: notes.join(' ') } };
}

// ---- ONNX Runtime and the models ----

function onnxRuntimeEntry() {
  const version = (readText(ORT_VERSION_FILE) ?? '').trim() || '1.22.0';
  const text = readText(ORT_LICENSE_FILE) ?? mitText('Microsoft Corporation');
  return {
    license: 'MIT',
    text,
    pkg: { name: 'ONNX Runtime', version, url: 'https://onnxruntime.ai/', note: 'Runs the picture analysis models.' },
  };
}

function modelEntries() {
  const apache = readText('/usr/share/common-licenses/Apache-2.0');
  return [
    {
      license: 'MIT',
      text: mitText('2021 OpenAI'),
      pkg: {
        name: 'CLIP ViT-B/32',
        version: 'quantized ONNX',
        url: 'https://huggingface.co/Xenova/clip-vit-base-patch32',
        note: 'The model for searching pictures by their content and for automatic tags. Downloaded on first use; OpenAI\'s model, converted to ONNX by Xenova.',
      },
    },
    {
      license: 'MIT',
      text: mitText('2020 Shiqi Yu <shiqi.yu@gmail.com>'),
      pkg: {
        name: 'YuNet face detection',
        version: '2023mar',
        url: 'https://github.com/opencv/opencv_zoo/tree/main/models/face_detection_yunet',
        note: 'Part of the model for finding people: it finds the faces in a picture. Downloaded on first use from the OpenCV model zoo.',
      },
    },
    {
      license: 'Apache-2.0',
      text: apache,
      pkg: {
        name: 'SFace face recognition',
        version: '2021dec',
        url: 'https://github.com/opencv/opencv_zoo/tree/main/models/face_recognition_sface',
        note: `Part of the model for finding people: it tells faces apart. Downloaded on first use from the OpenCV model zoo.${apache ? '' : ' ' + MISSING_TEXT}`,
      },
    },
  ];
}

// ---- Putting it together ----

// One group per licence and text: packages under the same licence with the same text share a
// group; each different copyright notice stays with its own packages.
function groupEntries(entries) {
  const groups = new Map();
  for (const { license, text, pkg } of entries) {
    const shown = text ?? MISSING_TEXT;
    const key = `${license}\u0000${shown}`;
    if (!groups.has(key)) groups.set(key, { license, text: shown, packages: [] });
    groups.get(key).packages.push(pkg);
  }
  return [...groups.values()].sort((a, b) => a.license.localeCompare(b.license));
}

async function main() {
  const entries = [];
  try {
    for (const [name, dir] of await bundledPackages()) entries.push(npmEntry(name, dir));
  } catch (error) {
    console.warn(`make-licence-list: the front end's packages could not be listed: ${error.message}`);
  }
  for (const lib of LIBRARIES) entries.push(libraryEntry(lib));
  entries.push(onnxRuntimeEntry());
  entries.push(...modelEntries());

  const groups = groupEntries(entries);
  mkdirSync(path.dirname(output), { recursive: true });
  const temporary = `${output}.${process.pid}.tmp`;
  writeFileSync(temporary, `// Generated by scripts/make-licence-list.mjs; do not edit.\nexport default ${JSON.stringify(groups)};\n`);
  renameSync(temporary, output);
  const missing = entries.filter((e) => !e.text).map((e) => e.pkg.name);
  console.log(`make-licence-list: ${entries.length} entries in ${groups.length} groups${missing.length ? `; no text for ${missing.join(', ')}` : ''}`);
}

await main();
