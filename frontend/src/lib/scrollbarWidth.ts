// The width the page's scroll boxes give their vertical scrollbar (the style sheet sets it, and
// a system with overlay scrollbars gives none). Measured once, with a probe box: reading it
// lays out the page, so callers take it while the layout is clean (in a resize observer's
// callback), and the value is kept.

let measured: number | null = null;

export function scrollbarWidth(): number {
  if (measured !== null) return measured;
  if (typeof document === 'undefined' || !document.body) return 0;
  const probe = document.createElement('div');
  probe.style.cssText = 'position:absolute;top:-9999px;left:-9999px;width:100px;height:100px;overflow:scroll;visibility:hidden';
  document.body.appendChild(probe);
  const width = probe.offsetWidth - probe.clientWidth;
  probe.remove();
  measured = Number.isFinite(width) && width > 0 ? width : 0;
  return measured;
}
