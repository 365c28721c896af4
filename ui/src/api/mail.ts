// E-mail: the facts of a set to send, handing it to the mail program, sending through the user's
// own account (SMTP), the account itself and the saved contacts.
import { callCommand, type ArgsOf } from './call';
import type { MailAccount, SendEmailRequest } from './wire.generated';

export type {
  Contact,
  EmailInfo,
  EmailRoute,
  MailAccount,
  MailAccountState,
  MailProvider,
  NewContact,
} from './wire.generated';

// The ways the email form offers: those email_photos takes, and a OneDrive link.
export type EmailMode = ArgsOf<'email_photos'>['mode'] | 'link';
export type MailSecurity = MailAccount['security'];
export type SizeChoice = SendEmailRequest['size'];

export type RecipientRef = { email: string } | { contact_id: number };

export const emailInfo = (ids: number[], lang: string) => callCommand('email_info', { ids, lang });

export const emailPhotos = (args: {
  ids: number[];
  lang: string;
  mode: ArgsOf<'email_photos'>['mode'];
  limitMb: number;
  subject: string | null;
  to: string;
  body: string;
}) => callCommand('email_photos', args);

export const emailOnedriveLink = (args: { ids: number[]; subject: string | null; to: string; body: string }) =>
  callCommand('email_onedrive_link', args);

// Sends the items of `ids` through the account in Email settings; answers the addresses it went to.
// With ids the positions are not read.
export const sendEmail = (
  ids: number[],
  request: { to: RecipientRef[]; subject: string; message: string; size: SizeChoice },
) => callCommand('send_email', { request: { ids, indexes: [], ...request } });

export const listProviders = () => callCommand('list_providers');
export const getMailAccount = () => callCommand('get_mail_account');
export const saveMailAccount = (account: MailAccount, password: string | null) =>
  callCommand('save_mail_account', { account, password });
export const deleteMailAccount = () => callCommand('delete_mail_account');
export const sendTestEmail = () => callCommand('send_test_email');
export const listContacts = () => callCommand('list_contacts');
export const saveContact = (contact: { nickname: string; name: string | null; email: string }) =>
  callCommand('save_contact', { contact });
export const deleteContact = (id: number) => callCommand('delete_contact', { id });
