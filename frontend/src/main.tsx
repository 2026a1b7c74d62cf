import './styles/fonts.css';
import './styles/index.css';

import { createRoot } from 'react-dom/client';
import { AppFrame } from './components/shell/AppFrame';
import './components/redis/keyBrowserSlot';
import './components/mongo/mongoSlots';

const root = document.getElementById('root');
if (root) createRoot(root).render(<AppFrame />);
