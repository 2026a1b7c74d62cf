// Quick open is not on the first screen: its code comes after the first paint, while the
// page is idle, together with the warm-up of its catalog, and is there before Ctrl+T.
export const loadQuickOpen = () => import('../quickopen/QuickOpen');
