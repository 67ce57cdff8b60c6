import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import './index.css';
import { startBridge } from './lib/bridge';
import { startMetricsPersistence } from './lib/metrics';
import { createUpdates } from './settings/updates';

// The transport is chosen before anything renders: the headless host's token is taken out of
// the address here, before the first route change.
startBridge();
// Counters are written every few minutes and when the window goes away.
startMetricsPersistence();

const root = document.getElementById('root');
if (!root) throw new Error('index.html has no #root element');
// One update state for the page: a found release and a dismissal outlive the frame, which
// comes and goes with the identity.
createRoot(root).render(<App updates={createUpdates()} />);
