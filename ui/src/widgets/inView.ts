// The line that tells how an action ended is brought into view when it appears or its words change:
// a tool's pane or a dialog's body may scroll, and an outcome below the fold reads as nothing done.
export function inView(node: HTMLElement, text: string = node.textContent ?? '') {
  let shown = text;
  const reveal = () => node.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  reveal();
  return {
    update(next: string = node.textContent ?? '') {
      if (next !== shown && next) reveal();
      shown = next;
    },
  };
}
