// Entry script: mounts the root the window asks for.
import { mount } from 'svelte';
import './app.css';
import { isSaverMode } from './api/commands';
import MainWindow from './shell/MainWindow.svelte';
import PopoutRoot from './viewer/PopoutRoot.svelte';
import SaverRoot from './saver/SaverRoot.svelte';

async function start(): Promise<void> {
  const target = document.getElementById('app')!;
  if (new URLSearchParams(location.search).get('viewer') === '1') {
    document.body.setAttribute('style', 'margin:0;background:#111');
    mount(PopoutRoot, { target });
    return;
  }
  const saver = await isSaverMode().catch(() => false);
  mount(saver === true ? SaverRoot : MainWindow, { target });
}

void start();
