// The application logo: a white square with a black table symbol scaled to 87.5 %
// and moved in by 1.5 units — a header bar with rounded upper corners and, after a gap, five
// equal columns, the outer two with rounded lower outer corners.
const svg =
  '<svg xmlns="http://www.w3.org/2000/svg" width="560" height="560" viewBox="0 0 24 24">' +
  '<rect width="24" height="24" fill="#fff"/>' +
  '<g transform="translate(1.5 1.5) scale(0.875)" fill="#000">' +
  '<path d="M4 2h16a2 2 0 0 1 2 2v4H2V4a2 2 0 0 1 2-2z"/>' +
  '<path d="M2 10h3.2v12H4a2 2 0 0 1-2-2z"/>' +
  '<path d="M6.4 10h3.2v12H6.4z"/><path d="M10.8 10h3.2v12h-3.2z"/><path d="M15.2 10h3.2v12h-3.2z"/>' +
  '<path d="M19.6 10H22v10a2 2 0 0 1-2 2h-.4z"/>' +
  '</g></svg>';

export const appLogo = `data:image/svg+xml,${encodeURIComponent(svg)}`;
