// The find commands: people and places named in a question, the estimate, the run and its pages.
import { callCommand } from './call';
import type { FindPlan } from './wire.generated';

export type {
  FindEstimate,
  FindPeopleResult,
  FindPlan,
  FindResult,
  FoundPerson,
  FoundPlace,
  StepProgress,
} from './wire.generated';

export const findPeople = (names: string[], exact: boolean) => callCommand('find_people', { names, exact });
export const findPlaces = (query: string, lang: string) => callCommand('find_places', { query, lang });
export const findPrepare = (plan: FindPlan) => callCommand('find_prepare', { plan });
export const findRun = (plan: FindPlan, limit: number | null) => callCommand('find_run', { plan, limit });
export const findMore = (run: number, count: number) => callCommand('find_more', { run, count });
export const findCancel = () => callCommand('find_cancel');
