// The People tab's commands and records.
import { callCommand, type ArgsOf } from './call';

export type PeopleView = ArgsOf<'list_face_people'>['view'];
/** The orders the People screen offers. */
export type FaceOrder = Exclude<ArgsOf<'faces_of_person'>['order'], 'unchecked'>;

export type { FaceOverview, FaceRow, PersonRow, PersonSuggestion, UnsortedFace } from './wire.generated';

export const faceOverview = () => callCommand('face_overview');
export const listFacePeople = (view: PeopleView) => callCommand('list_face_people', { view });
export const unsortedFaces = (limit: number) => callCommand('unsorted_faces', { offset: 0, limit });
export const ignoredFaces = (limit: number) => callCommand('ignored_faces', { offset: 0, limit });
export const facesOfPerson = (personId: number, limit: number, order: FaceOrder) =>
  callCommand('faces_of_person', { personId, offset: 0, limit, order });
export const suggestForFaces = (faceIds: number[]) => callCommand('suggest_for_faces', { faceIds });
export const suggestForGroup = (id: number) => callCommand('suggest_for_group', { id });
export const renamePerson = (id: number, name: string) => callCommand('rename_person', { id, name });
export const assignGroup = (from: number, into: number) => callCommand('assign_group', { from, into });
export const moveFaces = (faceIds: number[], personId: number) => callCommand('move_faces', { faceIds, personId });
/** Answers the person that now holds the faces. */
export const newPersonFromFaces = (faceIds: number[], name: string) =>
  callCommand('new_person_from_faces', { faceIds, name });
export const rejectFaces = (faceIds: number[]) => callCommand('reject_faces', { faceIds });
export const ignoreFaces = (faceIds: number[]) => callCommand('ignore_faces', { faceIds });
export const unignoreFaces = (faceIds: number[]) => callCommand('unignore_faces', { faceIds });
export const hidePerson = (id: number) => callCommand('hide_person', { id });
export const unhidePerson = (id: number) => callCommand('unhide_person', { id });
export const setPersonCover = (person: number, face: number | null) => callCommand('set_person_cover', { person, face });
export const getPhoto = (id: number) => callCommand('get_photo', { id });
export const confirmPerson = (id: number) => callCommand('confirm_person', { id });
/** Answers how many people the group became; 0 when its faces do not fall apart. */
export const splitGroup = (id: number) => callCommand('split_group', { id });
/** Answers false when the grouping gave up and wrote nothing. */
export const tidyFaces = () => callCommand('tidy_faces');
