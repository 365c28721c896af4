// The clean-up tools' commands and records: duplicate sets, date rules and their summary, bursts.
import { callCommand } from './call';
import type { DateRules } from './wire.generated';

export type { Burst, DateRules, DateSummary, DuplicateGroup } from './wire.generated';

export const duplicateGroups = (withSynced: boolean) => callCommand('duplicate_groups', { withSynced });
export { duplicateStatus } from './commands';
export const setDuplicateKeeper = (id: number) => callCommand('set_duplicate_keeper', { id });
export const removeDuplicates = (ids: number[]) => callCommand('remove_duplicates', { ids });

export const getDateRules = () => callCommand('get_date_rules');
/** Answers how many items took another date. */
export const setDateRules = (rules: DateRules) => callCommand('set_date_rules', { rules });
export const dateSummary = () => callCommand('date_summary');

export const listBursts = () => callCommand('list_bursts');
export const hidePhotos = (ids: number[]) => callCommand('hide_photos', { ids });
