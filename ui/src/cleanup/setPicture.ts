// The routine behind "Make this my desktop" and "Make this my lock screen": sets the picture and
// answers the sentence for the app message; a failure of either call is the routine's failure.
import { setDesktopPicture, setLockScreenPicture } from '../api/desktop';
import { fileName } from '../format/format';

export type PictureTarget = 'desktop' | 'lock' | 'both';

export async function setPicture(id: number, where: PictureTarget | string): Promise<string> {
  if (where !== 'lock') await setDesktopPicture(id);
  if (where !== 'desktop') await setLockScreenPicture(id);
  if (where === 'desktop') return 'The desktop picture is changed.';
  if (where === 'lock') return 'The lock screen picture is changed.';
  return 'The desktop and lock screen pictures are changed.';
}

// The last component of a path.
export const pathFileName = fileName;
