// Frame intervals of a page, as the benches compare them: every gap between two animation
// frames over `ms`, the first two dropped (they still carry the call's own start). With
// `scrollSelector`, that element is scrolled a step every frame, so the gaps are those of a
// list being scrolled.
export function frameGaps(page, { ms = 2000, scrollSelector = null } = {}) {
  return page.evaluate(
    ({ ms, scrollSelector }) =>
      new Promise((resolve) => {
        const list = scrollSelector ? document.querySelector(scrollSelector) : null;
        const gaps = [];
        let last = performance.now();
        const end = last + ms;
        const step = (now) => {
          gaps.push(now - last);
          last = now;
          if (list) list.scrollTop = (list.scrollTop + 37) % (list.scrollHeight - list.clientHeight);
          if (now < end) requestAnimationFrame(step);
          else resolve(gaps.slice(2));
        };
        requestAnimationFrame(step);
      }),
    { ms, scrollSelector },
  );
}
