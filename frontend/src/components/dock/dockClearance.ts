// How far up from the window's bottom the floating dock reaches. The dock floats over the main
// area's centre, where views end in bars and logs: what a view draws at its bottom keeps its text
// clear of this band (the pager's text stands aside, a log keeps that much room under its last line).

/** The dock's distance from the window's bottom. */
export const DOCK_BOTTOM_PX = 20;
/** Its buttons (32 px), padding and border. */
export const DOCK_HEIGHT_PX = 42;
/** The band the dock covers, with a little air above it. */
export const DOCK_CLEARANCE_PX = DOCK_BOTTOM_PX + DOCK_HEIGHT_PX + 4;
