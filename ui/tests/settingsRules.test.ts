import { describe, expect, it } from 'vitest';
import { emailLimitChoices, isUsual, rescanLabel, toggleAction } from '../src/settings/settingsRules';
import { normEmailLimitMb } from '../src/send/emailPrefs';
import { normNetworkRescan } from '../src/settings/folderPrefs';
import { normRecentDays } from '../src/browse/browsePrefs';

describe('settings rules', () => {
  it('keeps the action bar in the choices order', () => {
    expect(toggleAction(['email', 'print', 'tag'], 'hide')).toEqual(['email', 'print', 'tag', 'hide']);
    expect(toggleAction(toggleAction(['email', 'print', 'tag'], 'email'), 'email')).toEqual(['email', 'print', 'tag']);
    expect(isUsual(['email', 'print', 'tag'])).toBe(true);
    expect(isUsual(['print', 'email', 'tag'])).toBe(false);
  });
  it('names the network checks and the e-mail limits', () => {
    expect([5, 30, 60, 120].map(rescanLabel)).toEqual(['5 minutes', '30 minutes', '1 hour', '2 hours']);
    expect(emailLimitChoices(20)).toEqual([10, 15, 20, 25, 35]);
    expect(emailLimitChoices(42)).toEqual([10, 15, 20, 25, 35, 42]);
  });
  it.each([
    [0, 30],
    [3651, 30],
    [2.5, 30],
    [7, 7],
  ])('recent days %s reads as %s', (v, d) => expect(normRecentDays(v)).toBe(d));
  it('reads stored limits and checks by their rules', () => {
    expect([0.5, 501, 1.9].map(normEmailLimitMb)).toEqual([20, 20, 1]);
    expect(normNetworkRescan({ minutes: 45 })).toEqual({ on: true, minutes: 30 });
    expect(normNetworkRescan({ minutes: 100 })).toEqual({ on: true, minutes: 120 });
  });
});
