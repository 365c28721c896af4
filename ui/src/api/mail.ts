// E-mail: the facts of a set to send, handing it to the mail program, sending through the user's
// own account (SMTP), the account itself and the saved contacts.
import { callCommand } from './call';

export interface EmailInfo {
  count: number;
  photos: number;
  videos: number;
  total_bytes: number;
  largest_bytes: number;
  subject: string;
}

export interface EmailRoute {
  route: string;
  emails: number;
}

export type EmailMode = 'smaller' | 'link' | 'split' | 'asis';
export type MailSecurity = 'starttls' | 'ssl';
export type SizeChoice = 'small' | 'medium' | 'original';

export interface MailAccount {
  display_name: string | null;
  email: string;
  provider: string;
  host: string;
  port: number;
  security: MailSecurity;
  limit_mb: number;
}

export interface MailAccountState {
  account: MailAccount | null;
  has_password: boolean;
}

export interface MailProvider {
  id: string;
  label: string;
  host: string;
  port: number;
  security: MailSecurity;
  limit_mb: number;
  hint: string;
}

export interface Contact {
  id: number;
  nickname: string;
  name: string | null;
  email: string;
}

export type RecipientRef = { email: string } | { contact_id: number };

export const emailInfo = (ids: number[], lang: string) => callCommand<EmailInfo>('email_info', { ids, lang });

export const emailPhotos = (args: {
  ids: number[];
  lang: string;
  mode: Exclude<EmailMode, 'link'>;
  limitMb: number;
  subject: string | null;
  to: string;
  body: string;
}) => callCommand<EmailRoute>('email_photos', args);

export const emailOnedriveLink = (args: { ids: number[]; subject: string | null; to: string; body: string }) =>
  callCommand<null>('email_onedrive_link', args);

// Sends the items of `ids` through the account in Email settings; answers the addresses it went to.
export const sendEmail = (
  ids: number[],
  request: { to: RecipientRef[]; subject: string; message: string; size: SizeChoice },
) => callCommand<string[]>('send_email', { request: { ids, ...request } });

export const listProviders = () => callCommand<MailProvider[]>('list_providers');
export const getMailAccount = () => callCommand<MailAccountState>('get_mail_account');
export const saveMailAccount = (account: MailAccount, password: string | null) =>
  callCommand<null>('save_mail_account', { account, password });
export const deleteMailAccount = () => callCommand<null>('delete_mail_account');
export const sendTestEmail = () => callCommand<null>('send_test_email');
export const listContacts = () => callCommand<Contact[]>('list_contacts');
export const saveContact = (contact: { nickname: string; name: string | null; email: string }) =>
  callCommand<Contact>('save_contact', { contact });
export const deleteContact = (id: number) => callCommand<null>('delete_contact', { id });
