// What the user typed into the Email form, kept for the run of the page: the form is made again
// each time its tab opens, and a visit to another tab must not lose a message being written.
export const emailDraft = $state({
  to: '',
  message: '',
  contacts: [] as number[],
  // A subject the user typed, and the items it was typed for: other items get their own proposal.
  subject: null as string | null,
  subjectFor: '',
});
