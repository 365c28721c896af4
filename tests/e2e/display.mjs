// A virtual screen for the tests that open the program's own windows.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

/**
 * An Xvfb screen of its own, up until `stop`; answers { env, stop, state }. The screen ends with
 * the command xvfb-run runs, so that command waits for ever: a loaded machine may take many
 * minutes over the tests, and a screen gone in the middle leaves a program no display to open.
 */
export async function startDisplay(errors, screen) {
  // The X server's own messages go to `errors`, for a failure to show. Without -noreset it resets
  // whenever its last client leaves and turns away whoever connects meanwhile: a program starting
  // while the test polls the screen with short-lived clients would find no display.
  const child = spawn('xvfb-run', ['-a', '-e', errors, '-s', `-screen 0 ${screen.width}x${screen.height}x24 -noreset`, 'sh', '-c', 'echo "$DISPLAY $XAUTHORITY"; exec sleep infinity'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    detached: true,
  });
  const line = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('xvfb-run gave no display within 20 s')), 20_000);
    createInterface({ input: child.stdout }).once('line', (l) => {
      clearTimeout(timer);
      resolve(l);
    });
  });
  const [display, authority] = line.trim().split(' ');
  return {
    env: { ...process.env, DISPLAY: display, XAUTHORITY: authority ?? '' },
    stop: () => {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
    },
    state: () => {
      const said = existsSync(errors) ? readFileSync(errors, 'utf8').trim() : '';
      const ran = child.exitCode === null && child.signalCode === null ? `the virtual screen ${display} runs` : `the virtual screen ${display} ended: ${child.exitCode ?? child.signalCode}`;
      return said ? `${ran}; the X server said:\n${said}` : ran;
    },
  };
}

// A new size for a top-level window, as a window manager gives it when the user drags its border:
// the arguments are the window's id, its width and its height.
export const RESIZE_WINDOW = `
import ctypes, sys
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p; x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
x.XFlush.argtypes = [ctypes.c_void_p]; x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
assert d, 'no display'
x.XResizeWindow(d, int(sys.argv[1], 0), int(sys.argv[2]), int(sys.argv[3]))
x.XFlush(d)
x.XCloseDisplay(d)
`;
