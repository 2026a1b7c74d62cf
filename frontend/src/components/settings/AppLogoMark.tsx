// The application logo drawn in the document itself (see appLogo.ts for its shape). An image of
// the same drawing is a document of its own for the browser to load and lay out, which the first
// screen would wait for.

export function AppLogoMark({ className, size }: { className?: string; size: number }) {
  return (
    <svg role="img" aria-label="Zentrova" xmlns="http://www.w3.org/2000/svg" width={size} height={size} viewBox="0 0 24 24" className={className}>
      <rect width="24" height="24" fill="#fff" />
      <g transform="translate(1.5 1.5) scale(0.875)" fill="#000">
        <path d="M4 2h16a2 2 0 0 1 2 2v4H2V4a2 2 0 0 1 2-2z" />
        <path d="M2 10h3.2v12H4a2 2 0 0 1-2-2z" />
        <path d="M6.4 10h3.2v12H6.4z" />
        <path d="M10.8 10h3.2v12h-3.2z" />
        <path d="M15.2 10h3.2v12h-3.2z" />
        <path d="M19.6 10H22v10a2 2 0 0 1-2 2h-.4z" />
      </g>
    </svg>
  );
}
