// The rules of the Email page of Settings that do not need the screen.
import type { MailAccount, MailProvider } from '../api/mail';

export const LIMIT_CHOICES = [10, 15, 20, 25, 35];

/** The size-limit choices, with the current limit added when it is none of them. */
export function limitChoices(current: number): number[] {
  const all = LIMIT_CHOICES.includes(current) ? [...LIMIT_CHOICES] : [...LIMIT_CHOICES, current];
  return all.sort((a, b) => a - b);
}

export function limitHint(limit: number): string {
  return `Sending makes attachments about a third bigger, so photos totalling ${Math.floor((limit * 3) / 4)} MB fit in a ${limit} MB limit.`;
}

/** The account form after choosing a provider: its server, port, security and limit. */
export function withProvider(account: MailAccount, provider: MailProvider): MailAccount {
  return {
    ...account,
    provider: provider.id,
    host: provider.id === 'other' ? account.host : provider.host,
    port: provider.port,
    security: provider.security,
    limit_mb: provider.limit_mb,
  };
}

export const EMPTY_ACCOUNT: MailAccount = {
  display_name: null,
  email: '',
  provider: 'other',
  host: '',
  port: 587,
  security: 'starttls',
  limit_mb: 20,
};
