import './styles/fonts.css';
import './styles/index.css';

import { createRoot } from 'react-dom/client';
import { AppFrame } from './components/shell/AppFrame';
import { firstScreenFontsReady } from './firstScreenFonts';
import './components/redis/keyBrowserSlot';
import './components/mongo/mongoSlots';

// Rendered once the first screen's fonts are ready (they were asked for when the style sheet came
// in), so that its first layout is also its last; a face that does not come holds it back no longer.
const FONT_WAIT_MS = 500;
const root = document.getElementById('root');
if (root) void firstScreenFontsReady(FONT_WAIT_MS).then(() => createRoot(root).render(<AppFrame />));
