import { useEffect, useMemo, useRef, useState } from 'react';
import { createLogger } from '../../lib/logger';
import type { NetworkTopology } from '../../network/discoveryFrames';
import { buildGlobeItems } from './globeItems';
import type { GlobeScene, GlobeSceneHandlers } from './globeScene';
import { loadGlobeScene, webglUnavailableReason } from './globeLoader';

const log = createLogger('app');

export const GLOBE_LABEL = 'Network topology globe showing connected nodes and peers';

// Logged once per page: the empty state may show many times.
let unavailableLogged = false;

function reportUnavailable(reason: string): void {
  if (unavailableLogged) return;
  unavailableLogged = true;
  log.warn('globe unavailable:', reason);
}

/** Test hook: lets the next failure log again. */
export function resetGlobeUnavailableLog(): void {
  unavailableLogged = false;
}

/**
 * The network map on a 3-D earth. Shows nothing until the renderer is ready, and nothing at
 * all where WebGL is missing. Items are rebuilt whenever the map, the peer ID or the callbacks
 * change; the renderer lives as long as the view.
 */
export function GlobeView({
  map,
  ownPeerId,
  onSelectPeer,
  onSelectNode,
}: {
  map: NetworkTopology;
  ownPeerId: string;
  onSelectPeer(peerId: string): void;
  onSelectNode(url: string): void;
}) {
  const container = useRef<HTMLDivElement>(null);
  const [scene, setScene] = useState<GlobeScene | null>(null);
  // Why no globe can be drawn here, or null while one can.
  const [unavailable, setUnavailable] = useState<string | null>(webglUnavailableReason);
  // The scene calls through this, so changed callbacks need no new renderer.
  const handlers = useRef<GlobeSceneHandlers>({ onSelectPeer, onSelectNode });
  useEffect(() => {
    handlers.current = { onSelectPeer, onSelectNode };
  }, [onSelectPeer, onSelectNode]);

  useEffect(() => {
    if (unavailable !== null) {
      reportUnavailable(unavailable);
      return;
    }
    const element = container.current;
    if (!element) return;
    let live = true;
    let created: GlobeScene | null = null;
    let observer: ResizeObserver | null = null;
    loadGlobeScene()
      .then(({ createGlobeScene }) => {
        if (!live) return;
        created = createGlobeScene(element, {
          onSelectNode: (url) => handlers.current.onSelectNode(url),
          onSelectPeer: (peerId) => handlers.current.onSelectPeer(peerId),
        });
        const fit = () => created?.resize(element.clientWidth, element.clientHeight);
        fit();
        observer = new ResizeObserver(fit);
        observer.observe(element);
        setScene(created);
      })
      .catch((error: unknown) => {
        if (live) setUnavailable(error instanceof Error ? error.message : String(error));
      });
    return () => {
      live = false;
      observer?.disconnect();
      created?.dispose();
      setScene(null);
    };
  }, [unavailable]);

  const items = useMemo(() => buildGlobeItems(map, ownPeerId), [map, ownPeerId]);
  // The camera flies to the first known target once; after that it is the user's.
  const flown = useRef(false);
  useEffect(() => {
    if (!scene) return;
    scene.setItems(items);
    if (items.target && !flown.current) {
      flown.current = true;
      scene.flyTo(items.target);
    }
  }, [scene, items, onSelectPeer, onSelectNode]);

  if (unavailable !== null) return null;
  return (
    <div
      ref={container}
      role="img"
      aria-label={GLOBE_LABEL}
      className={`h-full min-h-[400px] w-full overflow-hidden transition-opacity ${scene ? 'opacity-100' : 'opacity-0'}`}
    />
  );
}
