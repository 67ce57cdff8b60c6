import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NetworkTopology } from '../../network/discoveryFrames';
import type { GlobeItems } from './globeItems';
import type { GlobeScene, GlobeSceneHandlers } from './globeScene';
import { GLOBE_LABEL, GlobeView, resetGlobeUnavailableLog } from './GlobeView';

// The renderer's edge: a fake scene per view, and a WebGL probe the test decides.
const edge = vi.hoisted(() => ({
  webgl: null as string | null,
  loadError: null as Error | null,
  scenes: [] as {
    handlers: GlobeSceneHandlers;
    setItems: ReturnType<typeof vi.fn<(items: GlobeItems) => void>>;
    flyTo: ReturnType<typeof vi.fn>;
    dispose: ReturnType<typeof vi.fn>;
  }[],
}));

vi.mock('./globeLoader', () => ({
  webglUnavailableReason: () => edge.webgl,
  loadGlobeScene: () =>
    edge.loadError
      ? Promise.reject(edge.loadError)
      : Promise.resolve({
          createGlobeScene: (_element: HTMLElement, handlers: GlobeSceneHandlers): GlobeScene => {
            const scene = {
              handlers,
              setItems: vi.fn<(items: GlobeItems) => void>(),
              flyTo: vi.fn(),
              resize: vi.fn(),
              dispose: vi.fn(),
            };
            edge.scenes.push(scene);
            return scene;
          },
        }),
}));

const ME = 'a'.repeat(64);
const mapWith = (lat: number): NetworkTopology => ({
  servers: [
    { url: 'ws://one', peerCount: 2, geo: { lat, lng: 5 } },
    { url: 'ws://two', peerCount: 0, geo: { lat: 1, lng: 1 } },
  ],
  peers: [],
});

let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  edge.webgl = null;
  edge.loadError = null;
  edge.scenes.length = 0;
  resetGlobeUnavailableLog();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      disconnect() {}
    },
  );
});

afterEach(() => vi.unstubAllGlobals());

async function renderGlobe(
  map: NetworkTopology,
  callbacks = { onSelectPeer: vi.fn(), onSelectNode: vi.fn() },
) {
  const view = render(<GlobeView map={map} ownPeerId={ME} {...callbacks} />);
  await act(async () => {});
  return { ...view, callbacks };
}

describe('GlobeView', () => {
  it('draws with one renderer, rebuilds items on change and flies only once', async () => {
    const { rerender } = await renderGlobe(mapWith(10));
    expect(screen.getByRole('img', { name: GLOBE_LABEL })).toBeTruthy();
    expect(edge.scenes).toHaveLength(1);
    const scene = edge.scenes[0]!;
    expect(scene.setItems.mock.calls[0]?.[0].markers.map((m) => m.label)).toEqual([
      'one (2 peers)',
      'two (0 peers)',
    ]);
    expect(scene.flyTo).toHaveBeenCalledExactlyOnceWith({ lat: 10, lng: 5 });

    const onSelectNode = vi.fn();
    rerender(
      <GlobeView
        map={mapWith(20)}
        ownPeerId={ME}
        onSelectPeer={vi.fn()}
        onSelectNode={onSelectNode}
      />,
    );
    expect(edge.scenes).toHaveLength(1);
    expect(scene.setItems).toHaveBeenCalledTimes(2);
    expect(scene.setItems.mock.calls[1]?.[0].target).toEqual({ lat: 20, lng: 5 });
    expect(scene.flyTo).toHaveBeenCalledTimes(1);

    // A click reaches the callbacks given last, without a new renderer.
    scene.handlers.onSelectNode('ws://two');
    expect(onSelectNode).toHaveBeenCalledWith('ws://two');
  });

  it('releases the renderer when the view goes away', async () => {
    const { unmount } = await renderGlobe(mapWith(10));
    unmount();
    expect(edge.scenes[0]?.dispose).toHaveBeenCalledTimes(1);
  });

  it('releases a renderer that arrives after the view went away', async () => {
    const { unmount } = render(
      <GlobeView map={mapWith(1)} ownPeerId={ME} onSelectPeer={vi.fn()} onSelectNode={vi.fn()} />,
    );
    unmount();
    await act(async () => {});
    expect(edge.scenes).toHaveLength(0);
  });

  it.each([
    ['without WebGL', () => (edge.webgl = 'WebGL is not available'), 'WebGL is not available'],
    [
      'when the chunk fails to load',
      () => (edge.loadError = new Error('load failed')),
      'load failed',
    ],
  ])('shows nothing %s and says so once per page', async (_name, breakIt, reason) => {
    breakIt();
    const first = await renderGlobe(mapWith(1));
    expect(first.container.innerHTML).toBe('');
    first.unmount();
    const second = await renderGlobe(mapWith(1));
    expect(second.container.innerHTML).toBe('');
    const lines = warn.mock.calls.filter((call: unknown[]) => call[1] === 'globe unavailable:');
    expect(lines).toEqual([['[app]', 'globe unavailable:', reason]]);
    expect(edge.scenes).toHaveLength(0);
  });
});
