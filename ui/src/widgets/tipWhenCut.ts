// A line cut off with an ellipsis gets its whole text as a tooltip, and only then: a tooltip that
// repeats what is already shown just stands over whatever lies below it.
export function tipWhenCut(node: HTMLElement, text: string) {
  let whole = text;
  const check = () => {
    if (node.scrollWidth > node.clientWidth) node.title = whole;
    else node.removeAttribute('title');
  };
  node.addEventListener('mouseenter', check);
  return {
    update(next: string) {
      whole = next;
    },
    destroy() {
      node.removeEventListener('mouseenter', check);
    },
  };
}
