// The find commands: people and places named in a question, the estimate, the run and its pages.
import { callCommand } from './call';

export type { FoundPlace } from './wire.generated';

export interface FindPlan {
  from: number | null;
  to: number | null;
  people: number[];
  places: string[];
  contents: string | null;
}

export interface FoundPerson {
  id: number;
  name: string;
  photos: number;
}

export interface FindPeopleResult {
  asked: string;
  options: FoundPerson[];
}

export interface FindEstimate {
  narrowed: number;
  pictures: number;
  secs_per_picture: number | null;
}

export interface FindResult {
  narrowed: number;
  looked_at: number;
  shown: number;
  unchecked: number;
  left_out: number;
  stopped: boolean;
  run: number;
}

export type { StepProgress } from './wire.generated';

export const findPeople = (names: string[], exact: boolean) =>
  callCommand<FindPeopleResult[]>('find_people', { names, exact });
export const findPlaces = (query: string, lang: string) => callCommand('find_places', { query, lang });
export const findPrepare = (plan: FindPlan) => callCommand<FindEstimate>('find_prepare', { plan });
export const findRun = (plan: FindPlan, limit: number | null) => callCommand<FindResult>('find_run', { plan, limit });
export const findMore = (run: number, count: number) => callCommand<number>('find_more', { run, count });
export const findShow = (run: number) => callCommand<number>('find_show', { run });
export const findCancel = () => callCommand<void>('find_cancel');
