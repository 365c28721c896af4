// The right-click menus on photos: the grid's, the viewer's and a tool's. One menu is open at a time.
import type { BrowseQuery } from '../api/query';
import type { PhotoRow } from '../api/records';
import { toolPhotoMenu } from './menus';
import type { CommandRegistry, MenuModel, PhotoTarget } from './registry';

type Report = (error: unknown) => void;

export interface OpenMenu {
  model: MenuModel;
  x: number;
  y: number;
  target: PhotoTarget;
  // A tool's menu has an entry of its own (Open) that the registry does not hold.
  choose?: (id: string, report: Report) => void;
}

export interface PhotoMenuSource {
  hiddenAmong: (ids: number[]) => Promise<number[]>;
  listPhotos: (query: BrowseQuery, offset: number, limit: number) => Promise<PhotoRow[]>;
  picks: () => ReadonlySet<number>;
  query: () => BrowseQuery;
}

/** What a menu acts on: the items, whether they are all picked, all hidden, and of one kind. */
export async function photoTarget(
  source: Pick<PhotoMenuSource, 'hiddenAmong' | 'picks'>,
  ids: number[],
  index: number | null,
  kinds: Array<'photo' | 'video'>,
): Promise<PhotoTarget> {
  const hidden = await source.hiddenAmong(ids).catch(() => [] as number[]);
  const picks = source.picks();
  const kind = ids.length === 1 ? kinds[0] : kinds.every((k) => k === kinds[0]) && kinds.length === ids.length ? kinds[0] : 'mixed';
  return {
    ids,
    index,
    kind: ids.length > 1 ? 'mixed' : kind,
    picked: ids.every((id) => picks.has(id)),
    hidden: ids.length > 0 && ids.every((id) => hidden.includes(id)),
  };
}

export class PhotoMenus {
  open = $state<OpenMenu | null>(null);

  constructor(
    private readonly registry: CommandRegistry,
    private readonly source: PhotoMenuSource,
  ) {}

  private show(target: PhotoTarget, x: number, y: number) {
    const model = this.registry.contextModel('photo', target);
    if (model.length > 0) this.open = { model, x, y, target };
  }

  /** A right-click on a picked item while several are picked acts on all picked items. */
  async grid(position: number, event: MouseEvent) {
    event.preventDefault();
    const x = event.clientX;
    const y = event.clientY;
    const [row] = await this.source.listPhotos(this.source.query(), position, 1).catch(() => [] as PhotoRow[]);
    if (!row) return;
    const picks = this.source.picks();
    const several = picks.has(row.id) && picks.size > 1;
    const target = several ? await photoTarget(this.source, [...picks], null, []) : await photoTarget(this.source, [row.id], position, [row.kind]);
    this.show(target, x, y);
  }

  async viewer(item: PhotoRow, index: number | null, event: MouseEvent) {
    const x = event.clientX;
    const y = event.clientY;
    const target = await photoTarget(this.source, [item.id], index, [item.kind]);
    this.show(target, x, y);
  }

  tool(item: PhotoRow, event: MouseEvent, openLarge: () => void) {
    event.preventDefault();
    const menu = toolPhotoMenu(this.registry, { id: item.id, kind: item.kind }, openLarge);
    this.open = { model: menu.model, x: event.clientX, y: event.clientY, target: menu.target, choose: menu.choose };
  }

  choose(id: string, report: Report) {
    const menu = this.open;
    if (!menu) return;
    if (menu.choose) menu.choose(id, report);
    else this.registry.chooseFor(id, menu.target, report);
  }

  close() {
    this.open = null;
  }
}
