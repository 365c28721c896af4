// The People tab's commands and records.
import { callCommand } from './call';

export type PeopleView = 'people' | 'groups' | 'hidden';
export type FaceOrder = 'doubtful' | 'best';

export interface FaceOverview {
  groups: number;
  people: number;
  unsorted: number;
  hidden: number;
  unchecked: number;
  rev: number;
}

export interface PersonRow {
  id: number;
  name: string | null;
  hidden: boolean;
  photos: number;
  faces: number;
  samples: number[];
  custom_cover: boolean;
}

export interface FaceRow {
  id: number;
  photo_id: number;
  mtime: number;
  size: number;
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface UnsortedFace {
  tile: FaceRow;
}

export interface PersonSuggestion {
  person_id: number;
  name: string | null;
}

export const faceOverview = () => callCommand<FaceOverview>('face_overview');
export const listFacePeople = (view: PeopleView) => callCommand<PersonRow[]>('list_face_people', { view });
export const unsortedFaces = (limit: number) => callCommand<UnsortedFace[]>('unsorted_faces', { offset: 0, limit });
export const ignoredFaces = (limit: number) => callCommand<FaceRow[]>('ignored_faces', { offset: 0, limit });
export const facesOfPerson = (personId: number, limit: number, order: FaceOrder) =>
  callCommand<FaceRow[]>('faces_of_person', { personId, offset: 0, limit, order });
export const suggestForFaces = (faceIds: number[]) => callCommand<PersonSuggestion[]>('suggest_for_faces', { faceIds });
export const suggestForGroup = (id: number) => callCommand<PersonSuggestion[]>('suggest_for_group', { id });
export const renamePerson = (id: number, name: string) => callCommand<void>('rename_person', { id, name });
export const assignGroup = (from: number, into: number) => callCommand<void>('assign_group', { from, into });
export const moveFaces = (faceIds: number[], personId: number) => callCommand<void>('move_faces', { faceIds, personId });
export const newPersonFromFaces = (faceIds: number[], name: string) =>
  callCommand<unknown>('new_person_from_faces', { faceIds, name });
export const rejectFaces = (faceIds: number[]) => callCommand<void>('reject_faces', { faceIds });
export const ignoreFaces = (faceIds: number[]) => callCommand<void>('ignore_faces', { faceIds });
export const unignoreFaces = (faceIds: number[]) => callCommand<void>('unignore_faces', { faceIds });
export const hidePerson = (id: number) => callCommand<void>('hide_person', { id });
export const unhidePerson = (id: number) => callCommand<void>('unhide_person', { id });
export const setPersonCover = (person: number, face: number | null) => callCommand<void>('set_person_cover', { person, face });
export const getPhoto = (id: number) => callCommand('get_photo', { id });
export const confirmPerson = (id: number) => callCommand<void>('confirm_person', { id });
/** Answers how many people the group became; 0 when its faces do not fall apart. */
export const splitGroup = (id: number) => callCommand<number>('split_group', { id });
/** Answers false when the grouping gave up and wrote nothing. */
export const tidyFaces = () => callCommand<boolean>('tidy_faces');
