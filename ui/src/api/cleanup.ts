// The clean-up tools' commands and records: duplicate sets, date rules and their summary, bursts.
import { callCommand } from './call';
import type { DuplicateStatus, PhotoRow } from './records';

export type { Burst } from './wire.generated';

export interface DuplicateGroup {
  hash: string;
  photos: PhotoRow[];
  keeper: number;
  synced: number[];
}

export interface DateRules {
  odd_years: number[];
  before_year: number | null;
  file_when_none: boolean;
  file_when_odd: boolean;
}

export interface DateSummary {
  total: number;
  odd: number;
  none_inside: number;
  from_file: number;
  undated: number;
}

export const duplicateGroups = (withSynced: boolean) =>
  callCommand<DuplicateGroup[]>('duplicate_groups', { withSynced });
export const duplicateStatus = () => callCommand<DuplicateStatus>('duplicate_status');
export const setDuplicateKeeper = (id: number) => callCommand<void>('set_duplicate_keeper', { id });
export const removeDuplicates = (ids: number[]) => callCommand<number[]>('remove_duplicates', { ids });

export const getDateRules = () => callCommand<DateRules>('get_date_rules');
export const setDateRules = (rules: DateRules) => callCommand<void>('set_date_rules', { rules });
export const dateSummary = () => callCommand<DateSummary>('date_summary');

export const listBursts = () => callCommand('list_bursts');
export const hidePhotos = (ids: number[]) => callCommand('hide_photos', { ids });
