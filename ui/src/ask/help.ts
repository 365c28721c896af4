// The built-in help: 36 topics answered on this computer when the question service cannot answer.
import type { PhotoState } from './context';
import { isPlaceId } from './places';

export interface HelpTopic {
  id: string;
  keywords: string[];
  answer: string;
  goTo: string | null;
  needsPhotos: boolean;
}

const t = (id: string, keywords: string, goTo: string | null, needsPhotos: boolean, answer: string): HelpTopic => ({
  id,
  keywords: keywords.split(',').map((k) => k.trim()),
  answer,
  goTo,
  needsPhotos,
});

export const HELP_TOPICS: HelpTopic[] = [
  t('pick', 'pick, select, choose, multiple, several, many, circle, star, ctrl, shift, picked', 'browse', false,
    '1. In **Browse**, click the **circle** on a photo to pick it; **Ctrl**-click picks more, **Shift**-click picks a run.\n2. The **Picked** pill shows only the picked photos, and **Clear** unpicks them all.\n3. **Send** and **Create** then work on the picked photos.'),
  t('email', 'email, mail, attach, outlook, send photo, send video, video', 'send-email', true,
    '1. Pick the photos or videos in **Browse**.\n2. Open **Send**, **Email**.\n3. Press **Email** to open a new message with them attached; with an email account set up, tick the addresses under it and press **Send now** instead. Videos always go as they are; photos can be made smaller.'),
  t('print', 'print, printer, paper, page, per page, contact sheet', 'send-print', true,
    '1. Pick the photos in **Browse**.\n2. Open **Send**, **Print**.\n3. Choose **1, 2, 4 or 6** photos per page and press **Print**.'),
  t('share', 'share, nearby, airdrop, send to a friend, send to someone, whatsapp, teams, share sheet', 'send-share', true,
    '1. Pick up to **100** items in **Browse**.\n2. Open **Send**, **Share** and press **Share**, or **Get link** for a link.'),
  t('mosaic', 'photomosaic, photo mosaic, mosaic, tiles, made of photos, made of many photos', 'create-mosaic', false,
    '1. Open **Create**, **Photomosaic** and choose the **source photo**.\n2. Choose the **tile photos** with **Tiles from**.\n3. Look with **Zoom**, make the **Final** one and **Save** it.'),
  t('collage', 'collage, montage, layout, poster, arrange', 'create-collage', true,
    '1. Pick the photos in **Browse**.\n2. Open **Create**, **Collage**.\n3. Drag the photos or choose a **Layout**, then **Save**.'),
  t('edit', 'edit, crop, rotate, turn, flip, brightness, contrast, saturation, black and white, balance, warmth, zoom, retouch, fix a photo', 'create-edit', true,
    '1. Choose the photo in **Browse**.\n2. Open **Create**, **Edit**: **Crop**, **Turn**, **Flip** or change the colours.\n3. Press **Save**: a copy is saved and the original is never changed.'),
  t('slideshow', 'slideshow, slide show, screen saver, screensaver, lock screen, desktop picture, wallpaper, background picture', 'create-slideshow', false,
    '1. Open **Create**, **Slideshow** and make one from chosen photos or a **filter set**.\n2. Press **Play** to watch it.\n3. Use it as **screen saver**, **desktop** or **lock screen** from the same tool.'),
  t('desktop-revert', 'put back desktop, restore desktop, original desktop, original wallpaper, put back lock screen, restore lock screen, original screen saver, undo screen saver, stop daily photo', 'cleanup-os', false,
    '**Clean up**, **Desktop and screen saver** puts your desktop picture, lock screen and screen saver back as they were before Moxel changed them.'),
  t('tag', 'tag, label, add tag, tagging, name photo, organise, organize, categorise, group photo', 'browse', true,
    '1. Pick the photos in **Browse**.\n2. Press **Tag** in the action bar and type the tag.'),
  t('untag', 'remove tag, delete tag, take off tag, untag, wrong tag', 'browse', true,
    '1. Pick the photos in **Browse**.\n2. Press **Tag** and click the **✕** beside the tag to take it off.'),
  t('autotags', 'auto tag, automatic tag, beach, dog, what is in, recognise, recognize, object', 'settings-analysis', false,
    '**Auto tags** say what is in each picture; they are listed in the left list of **Browse**. The **Auto tags** checkbox in **Settings, Picture analysis** turns them on and off.'),
  t('people', 'face, people, person, name, who, recognition', 'people', false,
    'Faces are grouped into people by themselves. Name them in the **People** tab. The **People** checkbox in **Settings, Picture analysis** turns this on and off.'),
  t('bursts', 'burst, bursts, quick shots, many shots, same moment, rapid, continuous shooting', 'cleanup-bursts', false,
    '1. Open **Clean up**, **Bursts**.\n2. Keep the best shot of each burst; the rest can be hidden or put in the bin.'),
  t('duplicates', 'duplicate, copies, same photo, identical, twice, double, clean up, cleanup, delete duplicate, remove duplicate', 'cleanup-duplicates', false,
    '1. Open **Clean up**, **Duplicates**.\n2. Go through each group and choose which copies to remove.'),
  t('dates', 'date, dates, missing date, wrong date, no date, when taken, timeline', 'cleanup-missing-dates', false,
    'Photos with no date or a wrong one are fixed in **Clean up**, **Missing dates**.'),
  t('import', 'import, camera card, sd card, memory card, usb stick, usb drive, flash drive, bring in photos, copy from card, get photos from', 'transfer-import', false,
    '1. Put in the card or USB stick.\n2. Open **Import/Export**, **Import** and choose the card, a folder or a zip file.\n3. Press **Import**.'),
  t('sync', 'sync, onedrive, icloud, dropbox, cloud, backup, back up, copy to folder, share online', 'transfer-sync', false,
    'The **sync folder** gets copies of your photos for your cloud service to upload. Open **Import/Export**, **Sync** and press **Sync now**.'),
  t('export', 'export, copy out, copy photos out, save photos to, zip, give photos, send folder, to a usb stick, to a drive', 'transfer-export', true,
    '1. Pick the photos in **Browse**.\n2. Open **Import/Export**, **Export**.\n3. Choose a folder or a zip file and press **Export**.'),
  t('private', 'private, hide from sync, not share, keep secret, confidential', 'browse', false,
    'Mark a photo **Private** in **Browse** to keep it out of the sync folder.'),
  t('folders', 'folder, add folder, remove folder, directory, location of photos, scan, rescan, new photos', 'settings-folders', false,
    'Add or remove photo folders in **Settings, Photo folders**; Moxel looks for new photos in them by itself.'),
  t('network', 'network, nas, drive, disconnected, unplugged, rescan network', 'settings-folders', false,
    'Network folders are checked every so often; how often is set in **Settings, Photo folders**.'),
  t('trips', 'trip, holiday, vacation, travel, home, away, journey', 'settings-trips', false,
    'Trips are the times you were away from home. Set home and the distances in **Settings, Trips**, and confirm home first.'),
  t('map', 'map, gps, place, where taken, location', 'browse', false,
    'Press **Map** in **Browse** to see where photos were taken, and **Map area** to show only those in view.'),
  t('viewer', 'viewer, open photo, full size, full screen, zoom, double click, pop out, popout, separate window', 'settings-viewing', false,
    'Double-click a photo to open it. **Settings, Viewing** chooses the full window or a separate window.'),
  t('filter', 'filter, search, find photo, look for, year, month, camera, recent, browse, narrow', 'browse', false,
    'Narrow **Browse** with the left list (dates, people, places, tags) and the filter pills; a set of filters can be saved as a **filter set**.'),
  t('filterset', 'filter set, filter sets, save filter, saved filter, saved search, save search, keep filters', 'browse', false,
    'Choose the filters in **Browse** and press **Save as filter set**. Filter sets can be applied, renamed, deleted and played as a slideshow.'),
  t('emailsetup', 'email limit, size limit, mail limit, too big, too large, email account, smtp, gmail', 'settings-email', false,
    'The size limit of one e-mail and the mail account are set in **Settings, Email**.'),
  t('processing', 'processing, slow, busy, background, pause, progress, analysis, analyse, analyze, cpu, fan, battery', 'settings-analysis', false,
    'The **Processing** button shows what Moxel is doing in the background and can pause it. **Settings, Picture analysis** sets how hard it works.'),
  t('privacy', 'privacy, private data, upload, server, internet, safe, secure, sent, what does ask, cloud ai', 'settings-ask', false,
    'Your pictures stay on this computer. Ask Moxel sends only your question and a few settings; **Settings, Ask Moxel** lists what is sent and turns it off.'),
  t('videoframe', 'frame, still from, snapshot, screenshot of a video, picture from a video, photo from a video, save frame, step through', 'browse', false,
    '1. Open the video and pause it at the moment you want.\n2. Step with the arrow keys and press **Save frame**.'),
  t('hide', 'hide, hidden, unhide, hide photo, hide picture, keep out of browse', 'settings-browsing', true,
    '1. Pick the photos and press **Hide**.\n2. **Settings, Browsing** shows hidden photos again so they can be unhidden.'),
  t('find', 'find all, find screenshots, screenshot, pictures of, photos of, search for, look for, show me', 'browse', false,
    'Finding pictures from a description needs Ask Moxel, which cannot be reached now. Meanwhile narrow **Browse** with the left list and the **Search** box.'),
  t('notyet', 'text bigger, bigger text, text size, font, gif, animation, animated, fix date, thumbnail, dark mode, dark theme, theme, language, translate', null, false,
    'Moxel does not have that yet.'),
  t('askmoxel', 'ask moxel, help, assistant, chatbot, turn off help, questions left, limit, quota, today', 'settings-ask', false,
    'Ask Moxel answers how-to questions and can change settings and find photos. It has a daily limit of questions, and **Settings, Ask Moxel** turns it off.'),
  t('about', 'about, version, licence, license, notice, open source, credits, update', 'settings-about', false,
    '**Settings, About** shows the version of Moxel and the licences of everything it uses.'),
];

const COMMON = new Set(
  ('how do does did can could would should the a an and or of to in on for with my me i you your it is are was be this ' +
    'that these those what where when why which who moxel about from at as by if so there their them then than into ' +
    'onto just want need make get use using please show tell find some any all').split(' '),
);

function reduce(word: string): string {
  if (word.length > 5 && word.endsWith('ing')) return word.slice(0, -3);
  if (word.length > 4 && word.endsWith('ed')) return word.slice(0, -2);
  if (word.length > 4 && word.endsWith('ies')) return word.slice(0, -3) + 'y';
  if (word.length > 4 && /(ss|x|z|ch|sh)es$/.test(word)) return word.slice(0, -2);
  if (word.length > 3 && word.endsWith('s') && !word.endsWith('ss')) return word.slice(0, -1);
  return word;
}

/** Lower-case runs of letters and digits, common words left out, each reduced to its stem. */
export function helpWords(text: string): string[] {
  const runs = text.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? [];
  return runs.filter((w) => !COMMON.has(w)).map(reduce);
}

// Nearly every question speaks of photos or pictures: a keyword that is left with only that word
// ("get photos from", "pictures of") would match them all, so it counts nothing.
const GENERIC = new Set(['photo', 'picture']);

function keywordWords(keyword: string): string[] {
  const words = helpWords(keyword.replace(/[^\p{L}\p{N} ]/gu, ' '));
  return words.every((w) => GENERIC.has(w)) ? [] : words;
}

export function scoreTopic(topic: HelpTopic, words: Set<string>): number {
  let score = 0;
  for (const keyword of topic.keywords) {
    const kw = keywordWords(keyword);
    if (kw.length > 0 && kw.every((w) => words.has(w))) score += kw.length;
  }
  return score;
}

export interface HelpAnswer {
  text: string;
  topics: string[];
  goTo: string | null;
}

export const NO_TOPIC =
  "I couldn't find that in Moxel's built-in help either. Try other words, or look along the tabs at the top: Browse, Send, Create, Clean up, Import/Export and Settings.";

const PARTICULAR = ['video', 'videos', 'a photo', 'one photo', 'this photo', 'that photo', 'the photo', 'a picture', 'one picture'];

function speaksOfOne(question: string): boolean {
  const words = ` ${(question.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? []).join(' ')} `;
  return PARTICULAR.some((p) => words.includes(` ${p} `));
}

function photoLine(state: PhotoState): string {
  if (state.workingOn === 'tag') return 'The tools are working on the photos with one of your tags, so you can go straight to the tool.';
  if (state.picked > 0 && state.workingOn === 'picked')
    return `You have **${state.picked} ${state.picked === 1 ? 'photo' : 'photos'}** picked, so you can go straight to the tool.`;
  if (state.chosen) return 'You have a photo chosen: the tools use it by themselves (**Working on: Current**), so you can go straight to the tool.';
  return 'Nothing is picked or chosen yet, so start with the first step.';
}

export function builtInHelp(question: string, state: PhotoState | null): HelpAnswer {
  const words = new Set(helpWords(question));
  const scored = HELP_TOPICS.map((topic, index) => ({ topic, index, score: scoreTopic(topic, words) }))
    .filter((s) => s.score > 0)
    .sort((a, b) => b.score - a.score || a.index - b.index);
  if (scored.length === 0) return { text: NO_TOPIC, topics: [], goTo: null };
  const used = [scored[0]];
  if (scored.length > 1 && scored[1].score >= 0.75 * scored[0].score) used.push(scored[1]);
  let text = used.map((s) => s.topic.answer).join('\n\n');
  const first = scored[0].topic;
  if (state && first.needsPhotos && !speaksOfOne(question)) text = `${photoLine(state)}\n\n${text}`;
  return { text, topics: used.map((s) => s.topic.id), goTo: first.goTo && isPlaceId(first.goTo) ? first.goTo : null };
}
